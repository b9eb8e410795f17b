// The installed product: "cmake --install" of this build into a temporary
// prefix, then what a user of the package meets there: the files, the
// binary, the manual pages through groff, and bash, zsh and fish loading
// the installed completion files on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "draxl_runner.h"
#include "shell_session.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// White space runs made one space, ends trimmed.
std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Lines of help text as one: the help wraps at 80 columns and may break a
// line right after a hyphen inside a word.
std::string unwrap(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    std::string t = collapse(l);
    bool hyphenBreak = out.size() >= 2 && out.back() == '-' && out[out.size() - 2] != ' ';
    out += (out.empty() || hyphenBreak ? "" : " ") + t;
  }
  return out;
}

const std::map<std::string, std::string> kBaseEnv{{"PATH", "/usr/local/bin:/usr/bin:/bin"}};

// One installation per test process.
class Installed : public ::testing::Test {
 protected:
  static const fs::path& Prefix() {
    static TempDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
      auto r = RunProgram({DRAXL_CMAKE, "--install", DRAXL_BUILD_DIR, "--prefix", dir.path().string()}, kBaseEnv, "",
                          300s);
      if (r.status != 0) installError() = r.out + r.err;
    });
    return dir.path();
  }
  static std::string& installError() {
    static std::string e;
    return e;
  }
  void SetUp() override {
    Prefix();
    ASSERT_EQ(installError(), "");
  }
  static fs::path Man1() { return Prefix() / "share/man/man1"; }

  // A page as groff reads it.
  static RunResult Groff(const fs::path& page, const std::vector<std::string>& opts) {
    std::string cmd = "gzip -dc \"$1\" | groff -man";
    for (const auto& o : opts) cmd += " " + o;
    return RunProgram({"/bin/sh", "-c", cmd, "sh", page.string()}, kBaseEnv, "", 60s);
  }
};

TEST_F(Installed, HoldsTheFilesOfThePackage) {
  EXPECT_TRUE(fs::exists(Prefix() / "bin/draxl"));
  for (auto page : {"draxl", "draxl-api", "draxl-api-schema-search", "draxl-run-status", "draxl-completion",
                    "draxl-profile-profiles-list"})
    EXPECT_TRUE(fs::exists(Man1() / (std::string(page) + ".1.gz"))) << page;
  EXPECT_FALSE(fs::exists(Man1() / "draxl-run-status-sample.1.gz")) << "hidden commands get no page";
  EXPECT_TRUE(fs::exists(Prefix() / "share/doc/draxl/copyright"));

  // The completion files are what "draxl completion SHELL" prints.
  Draxl d;
  const std::pair<std::string, std::string> files[] = {
      {"bash", "share/bash-completion/completions/draxl"},
      {"zsh", "share/zsh/vendor-completions/_draxl"},
      {"fish", "share/fish/vendor_completions.d/draxl.fish"},
  };
  for (const auto& [shell, file] : files) {
    auto r = d.Run({"completion", shell});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Prefix() / file), r.out) << file;
  }
}

TEST_F(Installed, BinaryRunsFromThePrefix) {
  Draxl d;
  auto env = d.Env();
  auto v = RunProgram({(Prefix() / "bin/draxl").string(), "--version"}, env, "", 60s);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_TRUE(v.err.starts_with("v")) << v.err;
  auto s = RunProgram({(Prefix() / "bin/draxl").string(), "api", "schema", "search", "list", "workspaces", "--json"},
                      env, "", 60s);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("\"listWorkspaces\""), std::string::npos) << s.out;
}

TEST_F(Installed, EveryCommandHasAPageThatRendersWithoutWarnings) {
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(Man1())) pages.push_back(e.path().filename().string());
  std::sort(pages.begin(), pages.end());
  ASSERT_FALSE(pages.empty());
  for (const auto& p : pages) {
    SCOPED_TRACE(p);
    auto r = Groff(Man1() / p, {"-ww", "-z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  // draxl(1) lists every command; each listed command has its page.
  auto list = Groff(Man1() / "draxl.1.gz", {"-Tascii", "-P-cbou", "-rLL=300n"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::size_t listed = 0;
  std::istringstream lines(list.out.substr(list.out.find("COMMANDS"), list.out.find("OPTIONS") - list.out.find("COMMANDS")));
  for (std::string line; std::getline(lines, line);) {
    auto t = collapse(line);
    if (!t.starts_with("draxl ")) continue;
    std::string name = t;
    std::replace(name.begin(), name.end(), ' ', '-');
    EXPECT_TRUE(std::find(pages.begin(), pages.end(), name + ".1.gz") != pages.end()) << name;
    ++listed;
  }
  EXPECT_EQ(listed + 1, pages.size()) << list.out;
}

TEST_F(Installed, PagesCarryTheTextsOfTheHelp) {
  // The sections of the help, word for word, once groff has filled the page
  // (no hyphenation, lines long enough for a paragraph).
  Draxl d;
  for (std::vector<std::string> cmd : std::vector<std::vector<std::string>>{
           {"api"}, {"api", "schema", "search"}, {"run", "status"}, {"run", "start"}, {"profile", "set"},
           {"variable", "import"}, {"completion"}}) {
    std::string name = "draxl";
    for (const auto& w : cmd) name += "-" + w;
    SCOPED_TRACE(name);
    cmd.push_back("--help");
    auto help = d.Run(cmd);
    ASSERT_EQ(help.status, 0) << help.err;
    auto page = Groff(Man1() / (name + ".1.gz"), {"-Tascii", "-P-cbou", "-rLL=1000n", "-rHY=0"});
    ASSERT_EQ(page.status, 0) << page.err;
    std::string rendered = collapse(page.out);

    // Sections of the help: a title at the start of a line, its body indented.
    std::map<std::string, std::vector<std::string>> sections;
    std::string title;
    std::istringstream in(help.err);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != ' ') title = line;
      else if (!line.empty()) sections[title].push_back(line.substr(2));
    }
    // Every section but the lists of commands (the page names whole paths)
    // and the global flags (described on draxl(1) alone).
    for (const auto& [t, body] : sections) {
      if (t == "COMMANDS" || t == "COMMAND GROUPS" || t == "GLOBAL FLAGS") continue;
      EXPECT_NE(rendered.find(unwrap(body)), std::string::npos) << t << ":\n" << unwrap(body) << "\n" << rendered;
    }
  }
}

// A shell on a terminal in a clean HOME, with the prefix's bin first on
// PATH; it completes "draxl prof" and runs the line, whose help names the
// command the line was completed to.
TEST_F(Installed, EachShellCompletesFromItsInstalledFile) {
  struct Case {
    std::string shell;
    std::vector<std::string> argv;
    std::string rcFile, rc;
  } cases[] = {
      // bash-completion (as a Debian .bashrc loads it) looks under XDG_DATA_DIRS.
      {"bash",
       {"/bin/bash", "--rcfile", "HOME/.bashrc", "-i"},
       ".bashrc",
       ". /usr/share/bash-completion/bash_completion\nPS1='PROMPT> '\n"},
      // The package's folder is on zsh's fpath by default; here the prefix's.
      {"zsh",
       {"/bin/zsh", "-i"},
       ".zshrc",
       "fpath=(PREFIX/share/zsh/vendor-completions $fpath)\nautoload -Uz compinit && compinit\nPS1='PROMPT> '\n"},
      // fish finds vendor completions under XDG_DATA_DIRS.
      {"fish",
       {"/usr/bin/fish", "-i"},
       ".config/fish/config.fish",
       "function fish_prompt; echo -n 'PROMPT> '; end\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.shell);
    if (!fs::exists(c.argv[0])) {
      ADD_FAILURE() << c.argv[0] << " is not installed (scripts/install-deps.sh)";
      continue;
    }
    Draxl d;
    auto replace = [&](std::string s) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"HOME", d.Home().string()},
                              {"PREFIX", Prefix().string()}})
        for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
      return s;
    };
    fs::create_directories((d.Home() / c.rcFile).parent_path());
    std::ofstream(d.Home() / c.rcFile) << replace(c.rc);
    std::ofstream(d.Home() / ".inputrc") << "set bell-style none\n";
    for (auto& a : c.argv) a = replace(a);
    auto env = d.Env();
    env["PATH"] = (Prefix() / "bin").string() + ":/usr/bin:/bin";
    env["XDG_DATA_DIRS"] = (Prefix() / "share").string() + ":/usr/share";
    env["TERM"] = "dumb";
    auto pty = Pty::Start(c.argv, env, 200);
    ASSERT_TRUE(pty);
    ASSERT_TRUE(pty->Expect("PROMPT> ")) << pty->Output();
    EXPECT_TRUE(CompletesProfile(*pty)) << pty->Output();
  }
}

}  // namespace
}  // namespace draxl::testing
