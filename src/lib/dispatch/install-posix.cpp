// Installing and removing the shell completion hook in the user's shell
// start-up files. The hook sits between two marker lines so that removal
// takes out exactly what was added and nothing the user wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/dispatch/dispatch.h"
#include "lib/dispatch/script.h"
#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::dispatch {
namespace {

namespace fs = std::filesystem;
using strfmt::Errorf;
using strfmt::Sprintf;

std::string beginMarker(const std::string& name) { return Sprintf("# >>> %s completion >>>", name); }
std::string endMarker(const std::string& name) { return Sprintf("# <<< %s completion <<<", name); }

std::string homeDir(const ShellEnv& env) {
  if (!env.home.empty()) return env.home;
  auto h = files::HomeDir();
  return h ? *h : "";
}

std::string fishDir(const ShellEnv& env, const std::string& home) {
  std::string base = env.xdgConfigHome;
  if (base.empty())
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  if (base.empty()) base = home + "/.config";
  return base + "/fish";
}

errors::Result<std::string> binaryPath(const ShellEnv& env) {
  if (!env.binary.empty()) return env.binary;
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return errors::Fail(Errorf("cannot find the program's own path: %s", ec.message()));
  return p.string();
}

// Shell start-up files are edited in place: one larger than this is not one.
constexpr std::size_t kMaxShellFileSize = std::size_t{16} << 20;

errors::Result<std::string> readFile(const std::string& path) {
  auto data = files::ReadFile(path, {.maxBytes = kMaxShellFileSize});
  if (!data) return errors::Fail(Errorf("failed to read %s: %s", path, files::Reason(data.error())));
  return data;
}

// Replaces the file's content through a temporary file in the same folder,
// so a crash leaves either the old or the new file. A symbolic link (a
// managed dotfile, say) is followed and its target rewritten.
errors::Status writeAtomic(const std::string& path, const std::string& data, mode_t newMode) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return errors::Fail(Errorf("failed to resolve %s: %s", path, ec.message()));
  }
  mode_t mode = newMode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (auto w = files::WriteFileAtomic(target.string(), data, {.mode = mode}); !w)
    return errors::Fail(Errorf("failed to write %s: %w", path, w.error()));
  return {};
}

struct Span {
  std::size_t begin, end;  // byte range of the block, end after its last line feed
};

// Finds our block: the begin marker line up to and including the end
// marker line. A begin marker without an end is a damaged file we leave be.
errors::Result<std::optional<Span>> findBlock(const std::string& text, const std::string& name,
                                              const std::string& path) {
  std::string b = beginMarker(name) + "\n", e = endMarker(name);
  std::size_t pos = 0;
  while ((pos = text.find(b, pos)) != std::string::npos) {
    if (pos == 0 || text[pos - 1] == '\n') break;
    ++pos;
  }
  if (pos == std::string::npos) return std::optional<Span>{};
  auto endPos = text.find("\n" + e, pos + b.size() - 1);
  if (endPos == std::string::npos)
    return errors::Fail(Errorf("%s holds the start of a %s completion block but not its end; fix it by hand", path,
                               name));
  std::size_t stop = endPos + 1 + e.size();
  if (stop < text.size() && text[stop] == '\n') ++stop;
  return std::optional<Span>{Span{pos, stop}};
}

// Puts `block` into the file's text: in place of an earlier block, or at
// the end. Returns nullopt when the text already holds exactly this block.
errors::Result<std::optional<std::string>> withBlock(const std::string& text, const std::string& block,
                                                     const std::string& name, const std::string& path) {
  auto span = findBlock(text, name, path);
  if (!span) return errors::Fail(span.error());
  if (*span) {
    if (text.compare((*span)->begin, (*span)->end - (*span)->begin, block) == 0) return std::optional<std::string>{};
    return std::optional<std::string>{text.substr(0, (*span)->begin) + block + text.substr((*span)->end)};
  }
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += '\n';
  return std::optional<std::string>{out + block};
}

struct Target {
  std::string path;
  std::string block;
  bool wholeFile;  // the file is ours alone (fish): removed when emptied
};

errors::Result<std::vector<Target>> targets(const std::string& name, const ShellEnv& env, bool forInstall) {
  std::string home = homeDir(env);
  if (home.empty()) return errors::Fail(errors::New("cannot find the home directory"));
  std::string bin;
  if (forInstall) {
    auto b = binaryPath(env);
    if (!b) return errors::Fail(b.error());
    bin = *b;
  }
  std::string begin = beginMarker(name) + "\n", end = endMarker(name) + "\n";
  auto script = [&](const char* shell) { return CompletionScript(shell, name, bin).value_or(""); };
  std::vector<Target> out;
  std::error_code ec;
  if (fs::exists(home + "/.bashrc", ec)) out.push_back({home + "/.bashrc", begin + script("bash") + end, false});
  if (fs::exists(home + "/.zshrc", ec)) {
    // compdef comes with compinit, which a bare .zshrc never runs.
    std::string compinit = "(( $+functions[compdef] )) || { autoload -Uz compinit && compinit -i; }\n";
    out.push_back({home + "/.zshrc", begin + compinit + script("zsh") + end, false});
  }
  std::string fish = fishDir(env, home);
  if (fs::is_directory(fish, ec))
    out.push_back({fish + "/completions/" + name + ".fish", begin + script("fish") + end, true});
  return out;
}

}  // namespace

errors::Result<std::vector<std::string>> InstallCompletion(const std::string& name, const ShellEnv& env) {
  auto ts = targets(name, env, true);
  if (!ts) return errors::Fail(ts.error());
  if (ts->empty())
    return errors::Fail(errors::New(
        "no shell start-up file found: create ~/.bashrc or ~/.zshrc (or set up fish) and run this again"));
  std::vector<std::string> done;
  for (auto& t : *ts) {
    std::error_code ec;
    std::string text;
    if (fs::exists(t.path, ec)) {
      auto r = readFile(t.path);
      if (!r) return errors::Fail(r.error());
      text = *r;
    } else if (t.wholeFile) {
      fs::create_directories(fs::path(t.path).parent_path(), ec);
      if (ec) return errors::Fail(Errorf("failed to create %s: %s", fs::path(t.path).parent_path().string(), ec.message()));
    }
    auto next = withBlock(text, t.block, name, t.path);
    if (!next) return errors::Fail(next.error());
    if (*next) {
      if (auto st = writeAtomic(t.path, **next, 0644); !st) return errors::Fail(st.error());
    }
    done.push_back(t.path);
  }
  return done;
}

errors::Result<std::vector<std::string>> UninstallCompletion(const std::string& name, const ShellEnv& env) {
  auto ts = targets(name, env, false);
  if (!ts) return errors::Fail(ts.error());
  std::vector<std::string> done;
  for (auto& t : *ts) {
    std::error_code ec;
    if (!fs::exists(t.path, ec)) continue;
    auto text = readFile(t.path);
    if (!text) return errors::Fail(text.error());
    auto span = findBlock(*text, name, t.path);
    if (!span) return errors::Fail(span.error());
    if (!*span) continue;
    std::string rest = text->substr(0, (*span)->begin) + text->substr((*span)->end);
    if (t.wholeFile && rest.find_first_not_of(" \t\r\n") == std::string::npos) {
      if (::unlink(t.path.c_str()) != 0)
        return errors::Fail(Errorf("failed to remove %s: %s", t.path, std::strerror(errno)));
    } else if (auto st = writeAtomic(t.path, rest, 0644); !st) {
      return errors::Fail(st.error());
    }
    done.push_back(t.path);
  }
  if (done.empty()) return errors::Fail(Errorf("shell completion for %s is not installed", name));
  return done;
}

}  // namespace draxl::dispatch
