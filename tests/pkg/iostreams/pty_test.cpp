// The console streams on a real pseudo-terminal: echo off while a secret is
// read and back on after an interrupt, prompt answers, terminal width and
// colour detection from the terminal's own variables.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Owns one helper process running on the slave side of a new pseudo-terminal, while the parent
// keeps the master descriptor. Through the master the parent reads everything the helper writes
// into out_, types keystrokes and reads the terminal's termios flags. The destructor kills and
// reaps a child that Wait has not already collected, then closes the master.
class Pty {
 public:
  // Starts the helper on a new pseudo-terminal of `cols` columns.
  Pty(const std::string& mode, std::map<std::string, std::string> env = {}, int cols = 100,
      bool stdoutToNull = false) {
    // Rows are fixed at 24. Only the column count varies, and the width mode reports it back.
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(cols);
    // forkpty returns 0 in the child, whose standard streams are now the new terminal, and the
    // child's pid in the parent.
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      // Clears the colour variables the test process may have inherited and fixes TERM. Each
      // case's entries in env are set afterwards, so they decide the colour outcome and can
      // override TERM.
      for (const char* v : {"NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "CI", "COLORTERM"}) unsetenv(v);
      setenv("TERM", "xterm", 1);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      // Only standard output goes to /dev/null. Standard error stays on the terminal, so the
      // helper's key=value report is still read while output is no longer a terminal.
      if (stdoutToNull) {
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
      }
      // execl returns only on failure; exit code 127 then reaches Wait. _exit skips the forked
      // copy's atexit handlers and stream flushes.
      execl(PTY_HELPER, PTY_HELPER, mode.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0) {
      // SIGKILL comes before waitpid so that a helper still blocked on input, as the secret mode
      // is while it waits for a newline, cannot hang the test.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until `want` has appeared in the output; false on timeout or end.
  bool WaitFor(const std::string& want, std::chrono::milliseconds timeout = 10s) {
    // Output accumulates across calls, so a later WaitFor also matches text read by an earlier
    // one.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(want) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      // Each poll waits at most for the time left before the deadline. A poll timeout or error, or
      // a read returning 0 or less, ends the wait with false.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Writes to the master as if typed, so the terminal's line discipline handles it and control
  // characters become signals or end of input for the helper. ASSERT_EQ here returns only from
  // Type, not from the calling test.
  void Type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

  bool Echo() {
    termios t{};
    // Echo is a property of the terminal, so a change the helper makes on its side shows up
    // through the master.
    tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  // Waits until the terminal's echo flag is `on`.
  bool WaitEcho(bool on) {
    // Polls 500 times at 10 ms, about five seconds in all, because the helper switches echo on its
    // own schedule after the prompt appears.
    for (int i = 0; i < 500; ++i) {
      if (Echo() == on) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int Wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    // Clearing pid_ stops the destructor from killing or waiting again. A child ended by a signal
    // yields -1 instead of an exit code.
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  const std::string& Output() const { return out_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

TEST(Pty, SecretIsReadWithoutEcho) {
  Pty p("secret");
  ASSERT_TRUE(p.WaitFor("Token: "));
  ASSERT_TRUE(p.WaitEcho(false)) << "echo stays on while reading the secret";
  p.Type("hunter2\n");
  ASSERT_TRUE(p.WaitFor("waiting")) << p.Output();
  EXPECT_NE(p.Output().find("secret=[hunter2]"), std::string::npos) << p.Output();
  // The secret never reached the screen except in the helper's own report.
  auto before = p.Output().substr(0, p.Output().find("secret="));
  EXPECT_EQ(before.find("hunter2"), std::string::npos) << p.Output();
  EXPECT_TRUE(p.Echo()) << "echo not restored after the read";
  // After reporting, the helper reads until a newline to keep the terminal open while echo is
  // checked. This newline lets it exit with 0.
  p.Type("\n");
  EXPECT_EQ(p.Wait(), 0);
}

// The interrupt character makes the terminal raise SIGINT in the helper. There its signal thread
// cancels the context with a cause, so the pending ReadSecret fails with that text and echo has to
// be turned back on.
TEST(Pty, InterruptDuringSecretRestoresEcho) {
  Pty p("secret");
  ASSERT_TRUE(p.WaitFor("Token: "));
  ASSERT_TRUE(p.WaitEcho(false));
  // Typed before the interrupt so the read is cut off with input already pending.
  p.Type("half");
  p.Type("\x03");  // the terminal's interrupt character
  ASSERT_TRUE(p.WaitFor("waiting")) << p.Output();
  EXPECT_NE(p.Output().find("error=command received signal: interrupt"), std::string::npos) << p.Output();
  EXPECT_TRUE(p.Echo()) << "echo not restored after the interrupt";
  // Typed text is visible again.
  p.Type("visible\n");
  // With echo on, the terminal itself writes the typed text back, so it appears even though the
  // helper never prints it.
  EXPECT_TRUE(p.WaitFor("visible")) << p.Output();
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Pty, PromptConfirmAnswers) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"yes_with_spaces", "  YES \n", "answer=true"},
      {"no", "n\n", "answer=false"},
      {"retry_then_yes", "maybe\ny\n", "answer=true"},
      {"end_of_input", "\x04", "error=EOF"},
  };
  // Each case starts a fresh helper, since one helper answers a single prompt. The end_of_input
  // case sends the end-of-file character, and the helper reports the resulting error text.
  for (const auto& c : cases) {
    Pty p("confirm");
    ASSERT_TRUE(p.WaitFor("Proceed (y/n)? ")) << c.name << ": " << p.Output();
    p.Type(c.input);
    EXPECT_TRUE(p.WaitFor(c.want)) << c.name << ": " << p.Output();
    // An answer that is neither yes nor no must draw this re-prompt before the later "y" is
    // accepted.
    if (std::string(c.name) == "retry_then_yes") EXPECT_NE(p.Output().find("Please enter 'y' or 'n': "), std::string::npos);
    EXPECT_EQ(p.Wait(), 0) << c.name;
  }
}

TEST(Pty, QuietModeDisablesPrompts) {
  Pty p("quiet-confirm");
  // Nothing is typed: in quiet mode the prompt fails without waiting for an answer.
  EXPECT_TRUE(p.WaitFor("error=prompting is disabled")) << p.Output();
}

TEST(Pty, TerminalWidth) {
  Pty wide("width", {}, 123);
  // With output on the terminal, the width is its column count. With output redirected, the helper
  // reports 80 although the terminal is 123 columns wide.
  EXPECT_TRUE(wide.WaitFor("width=123")) << wide.Output();
  Pty redirected("width", {}, 123, /*stdoutToNull=*/true);
  EXPECT_TRUE(redirected.WaitFor("width=80")) << redirected.Output();
}

TEST(Pty, ColourProfileFromTheTerminal) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // Each environment starts from the cleared variables and TERM=xterm. CI turns detection off
  // unless CLICOLOR_FORCE is set, and NO_COLOR or CLICOLOR=0 disable colour whatever profile is
  // reported.
  const Case cases[] = {
      {"truecolor", {{"COLORTERM", "truecolor"}}, "profile=0 enabled=true"},
      {"256", {{"TERM", "xterm-256color"}}, "profile=1 enabled=true"},
      {"16", {{"TERM", "xterm"}}, "profile=2 enabled=true"},
      {"dumb", {{"TERM", "dumb"}}, "profile=3 enabled=true"},
      {"ci_turns_detection_off", {{"CI", "true"}, {"COLORTERM", "truecolor"}}, "profile=3 enabled=true"},
      {"ci_with_force", {{"CI", "true"}, {"CLICOLOR_FORCE", "1"}}, "profile=2 enabled=true"},
      {"no_color", {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, "profile=3 enabled=false"},
      {"clicolor_0", {{"CLICOLOR", "0"}}, "profile=3 enabled=false"},
  };
  for (const auto& c : cases) {
    Pty p("profile", c.env);
    EXPECT_TRUE(p.WaitFor(c.want)) << c.name << ": " << p.Output();
  }
}

}  // namespace
