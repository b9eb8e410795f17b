// Interactive auth login on a real pseudo-terminal: the token page handed
// to the desktop's opener (a stand-in script first on PATH), the
// confirmation, and the token read without echo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

// Waits until the program's terminal no longer echoes input, so that what
// is typed next is read as a secret (typing earlier would be echoed by the
// terminal itself, for a person as for this test).
bool waitForEchoOff(pid_t pid) {
  // The child's standard input is its pseudo-terminal, so following /proc/<pid>/fd/0 gives the
  // device whose settings the program changes. A failure here, or in the open below, returns
  // false, and every caller asserts on that.
  std::error_code ec;
  auto tty = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec);
  if (ec) return false;
  // O_NOCTTY keeps this open from making the terminal the test process's controlling terminal.
  int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return false;
  bool off = false;
  // Polls up to 1000 times at 10 ms intervals, so it gives up after about ten seconds. A failing
  // tcgetattr counts as echo still on.
  for (int i = 0; i < 1000 && !off; ++i) {
    termios t{};
    off = ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) == 0;
    if (!off) ::usleep(10000);
  }
  ::close(fd);
  return off;
}

class LoginTerminal : public StandinTest {
 protected:
  // With DRAXL_TOKEN unset, a run with no arguments must still exit 0. Requests recorded up to
  // this point are cleared, so each test counts only its own.
  void SetUp() override {
    d.UnsetEnv("DRAXL_TOKEN");
    ASSERT_EQ(d.Run({}).status, 0);
    s->ClearRequests();
  }
  // An opener that records its arguments and ends with `status`.
  void useOpener(int status) {
    auto script = bin.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record().string() << "'\nexit " << status
                          << "\n";
    ::chmod(script.c_str(), 0755);
    // bin comes first, so this script is found before any system opener. /usr/bin and /bin stay on
    // PATH so the script's shell and printf still resolve.
    d.SetEnv("PATH", bin.path().string() + ":/usr/bin:/bin");
  }
  std::filesystem::path record() const { return bin.path() / "opened.txt"; }
  std::filesystem::path file() const { return d.ConfigDir() / "profiles" / "default.kdn"; }
  // The URL is built from Host(), and the prompts must show it exactly. The opener must receive it
  // exactly as well.
  std::string page() const { return "https://" + s->Host() + "/app/settings/tokens?source=draxl-login"; }

  // Holds the opener script and its record file, so both are fresh for each test.
  TempDir bin;
};

// The expected output uses "\r\n" because a terminal turns each output newline into CR LF. The
// replies end in "\r" because Enter on a terminal sends a carriage return.
TEST_F(LoginTerminal, OpensTheTokenPageAndReadsTheTokenWithoutEcho) {
  useOpener(0);
  auto p = d.StartPty({"auth", "login"});
  ASSERT_TRUE(p->Expect("draxl will open the following URL in your browser to create an API token for " + s->Host() +
                        ":\r\n\r\n  " + page() + "\r\n\r\n"))
      << p->Output();
  ASSERT_TRUE(p->Expect("Do you want to proceed (y/n)? ")) << p->Output();
  p->Send("y\r");
  ASSERT_TRUE(p->Expect("Opening your browser to create a token...")) << p->Output();
  ASSERT_TRUE(p->Expect("After creating the token, copy it and paste it below.\r\ndraxl will store it for " + s->Host() +
                        ".\r\n\r\nPaste your token: "))
      << p->Output();
  ASSERT_TRUE(waitForEchoOff(p->Pid()));
  p->Send("  " + s->Token() + " \r");
  ASSERT_TRUE(p->Expect("Successfully logged in to " + s->Host() + " as standin-user")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_EQ(p->Output().find(s->Token()), std::string::npos) << p->Output();
  EXPECT_EQ(p->Output().find("Could not open"), std::string::npos) << p->Output();
  EXPECT_EQ(ReadFile(record()), page() + "\n");
  EXPECT_NE(ReadFile(file()).find("token                = \"" + s->Token() + "\"\n"), std::string::npos);
}

// The opener exits with status 3. The program only warns, still reaches the token prompt, and
// accepts "yes" as well as "y".
TEST_F(LoginTerminal, AFailingOpenerOnlyWarns) {
  useOpener(3);
  auto p = d.StartPty({"auth", "login"});
  ASSERT_TRUE(p->Expect("Do you want to proceed (y/n)? ")) << p->Output();
  p->Send("yes\r");
  ASSERT_TRUE(p->Expect("WARNING: Could not open the browser automatically. Open the URL above manually.\r\n\r\n"))
      << p->Output();
  ASSERT_TRUE(p->Expect("Paste your token: ")) << p->Output();
  const std::string before = ReadFile(file());
  ASSERT_TRUE(waitForEchoOff(p->Pid()));
  p->Send("rejected-token\r");
  // A rejected token ends with status 1. The 401 is reported, but the typed token never appears in
  // the transcript.
  EXPECT_EQ(p->Wait(), 1) << p->Output();
  EXPECT_NE(p->Output().find("token validation failed: 401"), std::string::npos) << p->Output();
  EXPECT_EQ(p->Output().find("rejected-token"), std::string::npos) << p->Output();
  EXPECT_EQ(ReadFile(record()), page() + "\n");
  EXPECT_EQ(ReadFile(file()), before);
}

TEST_F(LoginTerminal, MissingOpenerOnlyWarns) {
  // PATH holds only bin, which has no xdg-open here, so no opener is found at all.
  d.SetEnv("PATH", bin.path().string());
  auto p = d.StartPty({"auth", "login"});
  ASSERT_TRUE(p->Expect("Do you want to proceed (y/n)? ")) << p->Output();
  p->Send("y\r");
  ASSERT_TRUE(p->Expect("WARNING: Could not open the browser automatically.")) << p->Output();
  ASSERT_TRUE(p->Expect("Paste your token: ")) << p->Output();
  // An empty line gives "token is empty" and status 1, after the warning about the browser.
  p->Send("\r");
  EXPECT_EQ(p->Wait(), 1) << p->Output();
  EXPECT_NE(p->Output().find("ERROR: token is empty"), std::string::npos) << p->Output();
}

TEST_F(LoginTerminal, DecliningEndsSuccessfullyWithoutARequest) {
  useOpener(0);
  // A profile without a hostname goes to the default host's page.
  std::ofstream(file()) << "name = \"default\"\ndefault_organization = \"\"\n";
  const std::string before = ReadFile(file());
  auto p = d.StartPty({"auth", "login"});
  // No hostname in the profile, so the page shown uses the fixed default host instead of Host().
  ASSERT_TRUE(p->Expect("  https://app.zarnvorlent.io/app/settings/tokens?source=draxl-login\r\n")) << p->Output();
  ASSERT_TRUE(p->Expect("Do you want to proceed (y/n)? ")) << p->Output();
  p->Send("n\r");
  ASSERT_TRUE(p->Expect("Login canceled.\r\n")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // No record file means the opener never ran. No requests and an unchanged profile show that
  // declining touches nothing.
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_TRUE(s->Requests().empty());
  EXPECT_EQ(ReadFile(file()), before);
}

}  // namespace
}  // namespace draxl::testing
