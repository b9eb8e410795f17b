// Shell completion as a user gets it: the hook installed into a temporary
// HOME, then an interactive bash on a pseudo-terminal pressing TAB.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "draxl_runner.h"
#include "shell_session.h"
#include "text.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An interactive bash on a pseudo-terminal with the test's HOME.
class Bash {
 public:
  explicit Bash(const Draxl& d) {
    std::ofstream(d.Home() / "inputrc") << "set bell-style none\nset show-all-if-ambiguous on\n"
                                           "set completion-query-items 10000\nset page-completions off\n";
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      clearenv();
      setenv("HOME", d.Home().c_str(), 1);
      setenv("DRAXL_CONFIG_DIR", d.ConfigDir().c_str(), 1);
      setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
      setenv("PINGWELL_DISABLE", "1", 1);
      setenv("DO_NOT_TRACK", "1", 1);
      setenv("TERM", "dumb", 1);
      setenv("INPUTRC", (d.Home() / "inputrc").c_str(), 1);
      for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) setenv(keep, v, 1);
      execl("/bin/bash", "bash", "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
    Read("PROMPT> ", 20s);
  }
  ~Bash() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return pid_ > 0; }

  // Reads until `until` shows up (or the time is up); returns what came.
  std::string Read(const std::string& until, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (::poll(&p, 1, std::max(left, 1)) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }

  // Types `line`, presses TAB and returns the terminal output that follows
  // (the completed text, or the list of candidates and a new prompt), up
  // to `until`.
  std::string Tab(const std::string& line, const std::string& until) {
    Write(line);
    Read(line, 5s);
    Write("\t");
    std::string out = Read(until, 10s);
    Write("\x15");  // clear the line for the next case
    Read("", 200ms);
    return out;
  }
  // For several candidates: bash lists them and shows the line again.
  std::string List(const std::string& line) { return Tab(line, "PROMPT> " + line); }

 private:
  void Write(const std::string& s) { [[maybe_unused]] auto n = ::write(fd_, s.data(), s.size()); }
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST(Completion, InstallTwiceLeavesOneHookAndUninstallRestores) {
  Draxl d;
  const std::string bashrc = "# my settings\nalias ll='ls -l'\n";
  const std::string zshrc = "setopt autocd\n";
  std::ofstream(d.Home() / ".bashrc") << bashrc;
  std::ofstream(d.Home() / ".zshrc") << zshrc;

  // The install word alone (no command word) is enough.
  for (int i = 0; i < 2; ++i) {
    auto r = d.Run({"--autocomplete-install"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto b = ReadFile(d.Home() / ".bashrc"), z = ReadFile(d.Home() / ".zshrc");
  EXPECT_TRUE(b.starts_with(bashrc));
  EXPECT_EQ(count(b, "complete -C '" + Draxl::BinaryPath() + "' draxl\n"), 1u) << b;
  EXPECT_EQ(count(z, "  candidates=(${(f)\"$(command '" + Draxl::BinaryPath() + "' 2>/dev/null)\"})\n"), 1u) << z;
  EXPECT_EQ(count(z, "compdef _draxl draxl\n"), 1u) << z;

  auto u = d.Run({"-autocomplete-uninstall", "x"});
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(ReadFile(d.Home() / ".bashrc"), bashrc);
  EXPECT_EQ(ReadFile(d.Home() / ".zshrc"), zshrc);

  auto both = d.Run({"--autocomplete-install", "--autocomplete-uninstall"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err,
            "Error executing draxl: Either the autocomplete install or uninstall flag may be specified, but not "
            "both.\n");
  EXPECT_EQ(ReadFile(d.Home() / ".bashrc"), bashrc);
}

TEST(Completion, RealBashCompletesCommandsFlagsAndProfiles) {
  Draxl d;
  std::ofstream(d.Home() / ".bashrc") << "PS1='PROMPT> '\n";
  auto r = d.Run({"--autocomplete-install"});
  ASSERT_EQ(r.status, 0) << r.err;

  Bash bash(d);
  ASSERT_TRUE(bash.ok());

  // One candidate: bash completes the word in place.
  EXPECT_NE(bash.Tab("draxl ru", "n ").find("n "), std::string::npos);
  auto prof = bash.Tab("draxl profile prof", "iles ");
  EXPECT_NE(prof.find("iles "), std::string::npos) << prof;

  // Several candidates are listed.
  auto top = bash.List("draxl ");
  for (auto w : {"api", "get", "profile", "run"}) EXPECT_NE(top.find(w), std::string::npos) << w << "\n" << top;
  auto flags = bash.List("draxl get --j");
  EXPECT_NE(flags.find("--jq"), std::string::npos) << flags;
  EXPECT_NE(flags.find("--json"), std::string::npos) << flags;

  // Profile names for --profile, the active profile included.
  // (Only "default" exists until profiles are created; with one candidate
  // bash completes in place, with several it lists them.)
  auto names = bash.Tab("draxl --profile ", "default");
  EXPECT_NE(names.find("default"), std::string::npos) << names;
  auto later = bash.Tab("draxl get --profile de", "fault");
  EXPECT_NE(later.find("fault"), std::string::npos) << later;
}

// The hook runs the binary by its own path, which may hold a space or a
// quote (a folder such as "My Tools").
TEST(Completion, RealBashRunsABinaryWhosePathNeedsQuoting) {
  Draxl d;
  std::ofstream(d.Home() / ".bashrc") << "PS1='PROMPT> '\n";
  fs::path dir = d.Home() / "my tools" / "it's here";
  fs::create_directories(dir);
  fs::copy_file(Draxl::BinaryPath(), dir / "draxl");
  auto r = RunProgram({(dir / "draxl").string(), "--autocomplete-install"}, d.Env(), "", 60s);
  ASSERT_EQ(r.status, 0) << r.err;

  Bash bash(d);
  ASSERT_TRUE(bash.ok());
  auto out = bash.Tab("draxl ru", "n ");
  EXPECT_NE(out.find("n "), std::string::npos) << out;
}

TEST(Completion, AnswersWithoutSideEffectsOnStandardError) {
  Draxl d;
  d.SetEnv("COMP_LINE", "draxl profile profiles re");
  d.SetEnv("COMP_POINT", "25");
  auto r = d.Run({"draxl", "re", "profiles"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "rename\n");
  EXPECT_EQ(r.err, "");
  // The fish hook calls the program without arguments.
  d.SetEnv("COMP_LINE", "draxl pro");
  d.UnsetEnv("COMP_POINT");
  auto f = d.Run({});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out, "profile\n");
}


TEST(Completion, HiddenCommandsAreNeverOffered) {
  Draxl d;
  const std::pair<std::string, std::string> cases[] = {
      {"draxl run ", "start\nstatus\n"},
      {"draxl run st", "start\nstatus\n"},
      {"draxl run status-", ""},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    d.SetEnv("COMP_LINE", line);
    auto r = d.Run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
}

// The hook in a .zshrc that holds nothing else (no compinit), in a new
// interactive zsh: no error at start, and TAB completes.
TEST(Completion, ZshHookWorksWithAnOtherwiseEmptyZshrc) {
  Draxl d;
  std::ofstream(d.Home() / ".zshrc").flush();
  auto r = d.Run({"--autocomplete-install"});
  ASSERT_EQ(r.status, 0) << r.err;

  // draxl on PATH, to run the completed line.
  fs::create_directories(d.Home() / "bin");
  fs::create_symlink(Draxl::BinaryPath(), d.Home() / "bin/draxl");
  auto env = d.Env();
  env["PATH"] = (d.Home() / "bin").string() + ":/usr/bin:/bin";
  env["PS1"] = "PROMPT> ";
  for (int shell = 0; shell < 2; ++shell) {
    auto zsh = Pty::Start({"/bin/zsh", "-i"}, env, 200);
    ASSERT_TRUE(zsh);
    ASSERT_TRUE(zsh->Expect("PROMPT> ")) << zsh->Output();
    EXPECT_TRUE(CompletesProfile(*zsh)) << zsh->Output();
    EXPECT_EQ(zsh->Output().find("not found"), std::string::npos) << zsh->Output();
  }
}

}  // namespace
}  // namespace draxl::testing
