#include "pkg/skills/skills.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"

extern "C" const char draxl_skill_md_begin[];
extern "C" const char draxl_skill_md_end[];

namespace draxl::skills {

using strfmt::Errorf;
namespace fs = std::filesystem;

errors::Result<std::string_view> Open(std::string_view path) {
  if (path != kSkillPath) return errors::Fail(Errorf("open %s: file does not exist", path));
  return std::string_view(draxl_skill_md_begin, static_cast<std::size_t>(draxl_skill_md_end - draxl_skill_md_begin));
}

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "~/" + rel, or empty when the home directory is unknown.
std::string HomePath(const std::string& rel) {
  auto h = files::HomeDir();
  if (!h || h->empty()) return "";
  return (fs::path(*h) / rel).lexically_normal().string();
}

bool DirExists(const std::string& p) {
  if (p.empty()) return false;
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::function<bool()> EnvIs(std::string name, std::string value) {
  return [name, value] { return Env(name.c_str()) == value; };
}

std::function<bool()> Never() {
  return [] { return false; };
}

AgentSpec Make(std::string name, std::string display, std::string project, std::string global, std::string marker,
               std::function<bool()> parent) {
  AgentSpec a;
  a.Name = std::move(name);
  a.DisplayName = std::move(display);
  a.SkillsDir = std::move(project);
  a.GlobalSkillsDir = [global] { return global; };
  a.Detect = [marker] { return DirExists(marker); };
  a.DetectParentProcess = std::move(parent);
  return a;
}

std::map<std::string, AgentSpec> registerAgents() {
  std::string claude = Env("CLAUDE_CONFIG_DIR");
  if (claude.empty()) claude = HomePath(".claude");
  std::string codex = Env("CODEX_HOME");
  if (codex.empty()) codex = HomePath(".codex");
  auto join = [](const std::string& dir, const char* sub) {
    return dir.empty() ? std::string() : (fs::path(dir) / sub).string();
  };

  std::map<std::string, AgentSpec> m;
  auto add = [&](AgentSpec a) { m.emplace(a.Name, std::move(a)); };
  add(Make("amp", "Amp CLI", ".agents/skills", HomePath(".config/agents/skills"), HomePath(".config/amp"),
           EnvIs("AGENT", "amp")));
  add(Make("antigravity", "Antigravity CLI", ".agents/skills", HomePath(".gemini/config/skills"),
           HomePath(".gemini"), Never()));
  add(Make("bob", "IBM Bob", ".bob/skills", HomePath(".bob/skills"), HomePath(".bob"), Never()));
  add(Make("claude", "Claude Code", ".claude/skills", join(claude, "skills"), claude, EnvIs("CLAUDECODE", "1")));
  add(Make("codex", "OpenAI Codex", ".codex/skills", join(codex, "skills"), codex, Never()));
  add(Make("copilot", "GitHub Copilot", ".agents/skills", HomePath(".copilot/skills"), HomePath(".copilot"),
           [] { return Env("COPILOT_GH") == "true" || Env("COPILOT_CLI") == "1"; }));
  add(Make("opencode", "OpenCode", ".agents/skills", HomePath(".config/opencode/skills"),
           HomePath(".config/opencode"), EnvIs("OPENCODE", "1")));
  add(Make("pi", "Pi CLI", ".agents/skills", HomePath(".pi/agent/skills"), HomePath(".pi"),
           EnvIs("PI_CODING_AGENT", "true")));
  return m;
}

}  // namespace

const std::map<std::string, AgentSpec>& Agents() {
  static const std::map<std::string, AgentSpec> agents = registerAgents();
  return agents;
}

std::vector<std::string> AgentNames() {
  std::vector<std::string> names;
  for (const auto& [name, _] : Agents()) names.push_back(name);
  return names;
}

const AgentSpec* FindAgent(std::string_view name) {
  auto it = Agents().find(std::string(name));
  return it == Agents().end() ? nullptr : &it->second;
}

namespace {

// Where p leads once every symbolic link on the way is followed, a link to
// something that does not exist yet included; a missing tail is taken as
// written.
fs::path resolve(const fs::path& p, std::error_code& ec) {
  fs::path cur = fs::absolute(p, ec);
  for (int links = 0; !ec && links < 40; ++links) {
    fs::path prefix;
    bool replaced = false;
    for (auto it = cur.begin(); it != cur.end() && !replaced; ++it) {
      prefix /= *it;
      std::error_code e;
      if (!fs::is_symlink(fs::symlink_status(prefix, e)) || fs::exists(prefix, e)) continue;
      fs::path target = fs::read_symlink(prefix, ec);
      if (ec) return {};
      fs::path next = target.is_absolute() ? target : prefix.parent_path() / target;
      for (auto rest = std::next(it); rest != cur.end(); ++rest) next /= *rest;
      cur = next;
      replaced = true;
    }
    if (!replaced) return fs::weakly_canonical(cur, ec);
  }
  if (!ec) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return {};
}

// Where dir leads, when that stays inside root.
errors::Result<fs::path> resolveInside(const fs::path& root, const std::string& dir) {
  std::error_code ec;
  fs::path realRoot = resolve(root, ec);
  fs::path realDir = ec ? fs::path() : resolve(dir, ec);
  if (ec) return errors::Fail(Errorf("failed to create target directory %q: %w", dir, errors::New(ec.message())));
  fs::path rel = realDir.lexically_relative(realRoot);
  if (rel.empty() || *rel.begin() == "..")
    return errors::Fail(Errorf("refusing to install into %q: it leads to %q, outside %q", dir, realDir.string(),
                               realRoot.string()));
  return realDir;
}

}  // namespace

errors::Status AgentSpec::InstallSkill(bool global) const {
  auto content = Open(kSkillPath);
  if (!content) return errors::Fail(Errorf("failed to open embedded SKILL.md file: %w", content.error()));

  std::string base = global ? GlobalSkillsDir() : SkillsDir;
  std::string dir = (fs::path(base) / "draxl").string();
  // A planted symbolic link on the way (a cloned repository may hold one)
  // must not carry the file elsewhere: the folder has to stay inside the
  // current directory, or inside the user-wide skills directory.
  std::error_code ec;
  fs::path root = global ? fs::path(base) : fs::current_path(ec);
  if (ec) return errors::Fail(Errorf("failed to create target directory %q: %w", dir, errors::New(ec.message())));
  if (auto inside = resolveInside(root, dir); !inside) return errors::Fail(inside.error());
  // Folders made here get 0755; one that exists keeps its mode.
  if (auto st = files::MkdirAll(dir, 0755, files::Umask::Ignore); !st)
    return errors::Fail(Errorf("failed to create target directory %q: %w", dir, st.error()));
  if (!fs::is_directory(dir))
    return errors::Fail(Errorf("failed to create target directory %q: %w", dir, errors::New("not a directory")));
  // Again once it exists, and the file goes where the check looked.
  auto real = resolveInside(root, dir);
  if (!real) return errors::Fail(real.error());
  std::string realDir = real->string();

  // The project directory may be a cloned repository: write a new file and
  // rename it over the target, so a planted symbolic link at the skill's
  // path is replaced rather than followed.
  std::string target = dir + "/SKILL.md";
  auto f = files::AtomicFile::Create(realDir + "/SKILL.md", {.mode = 0666, .umask = files::Umask::Apply});
  if (!f) return errors::Fail(Errorf("failed to create target file %q: %w", target, f.error()));
  if (auto st = f->Write(*content); !st)
    return errors::Fail(Errorf("failed to copy skill file to target location: %w", st.error()));
  if (auto c = f->Commit(); !c) return errors::Fail(Errorf("failed to create target file %q: %w", target, c.error()));
  return {};
}

}  // namespace draxl::skills
