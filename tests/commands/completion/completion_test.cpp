// "draxl completion SHELL" through the binary: the script on standard
// output, nothing else, and a usage error for anything but a known shell.
#include <gtest/gtest.h>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

// Each script is checked by its first line and by one fragment it must contain.
TEST(CompletionCommand, PrintsTheScriptOfEachShell) {
  Draxl d;  // no token: the command needs none
  struct Case {
    std::string shell, begins, holds;
  } cases[] = {
      {"bash", "complete -C 'draxl' draxl\n", ""},
      {"zsh", "#compdef draxl\n", "$(command 'draxl' 2>/dev/null)"},
      {"fish", "function __complete_draxl\n", "complete -f -c draxl -a \"(__complete_draxl)\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    auto r = d.Run({"completion", c.shell});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(c.begins)) << r.out;
    // For bash the fragment is empty, and find("") returns 0, so only the first line is checked.
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
  }
}

TEST(CompletionCommand, RefusesAnythingButOneKnownShell) {
  Draxl d;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"completion", "tcsh"}, "ERROR: unsupported shell \"tcsh\": use bash, zsh or fish\n"},
      {{"completion"}, "ERROR: accepts 1 arg(s), received 0\n"},
      {{"completion", "bash", "zsh"}, "ERROR: accepts 1 arg(s), received 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Every refusal prints its message, a blank line, then the usage text, and nothing on standard
    // output.
    EXPECT_TRUE(r.err.starts_with(c.message + "\nUsage: draxl completion SHELL [Optional Flags]\n")) << r.err;
  }
}

TEST(CompletionCommand, IsListedAndCompleted) {
  Draxl d;
  auto help = d.Run({"--help"});
  // The top-level help goes to standard error and lists the command with its summary.
  EXPECT_NE(help.err.find("completion:  Print a shell completion script.\n"), std::string::npos) << help.err;

  // With COMP_LINE set and no arguments, the program answers as a completer. It lists all three
  // shells, filters them by the typed prefix "z", and offers nothing once a shell is given.
  d.SetEnv("COMP_LINE", "draxl completion ");
  EXPECT_EQ(d.Run({}).out, "bash\nzsh\nfish\n");
  d.SetEnv("COMP_LINE", "draxl completion z");
  EXPECT_EQ(d.Run({}).out, "zsh\n");
  d.SetEnv("COMP_LINE", "draxl completion zsh ");
  EXPECT_EQ(d.Run({}).out, "");
}

}  // namespace
}  // namespace draxl::testing
