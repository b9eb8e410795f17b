// The program as its users meet it: the built binary, its streams and its
// exit statuses.
#include <gtest/gtest.h>

#include <map>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

// A bare run and a run with only a global flag take the same path: status 0, nothing on standard
// output, and a banner on standard error that names the program.
TEST(Main, BannerPathForNoCommand) {
  Draxl d;
  for (auto args : {std::vector<std::string>{}, {"--json"}}) {
    auto r = d.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("draxl"), std::string::npos);
  }
}

TEST(Main, VersionAndHelpGoToStandardError) {
  Draxl d;
  auto v = d.Run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "");
  // Standard error is compared byte for byte, trailing newline included, so any change to the
  // version text must be matched here.
  EXPECT_EQ(v.err, "v0.4.0-beta\n");

  auto h = d.Run({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(h.err.starts_with("USAGE\n  draxl <command> [Optional Flags]\n")) << h.err;
  for (auto s : {"COMMAND GROUPS", "COMMANDS", "GLOBAL FLAGS", "--profile=NAME"})
    EXPECT_NE(h.err.find(s), std::string::npos) << s;

  // Wrapping never splits a flag name across lines.
  for (auto args : {std::vector<std::string>{"api", "--help"}, {"completion", "--help"}}) {
    auto r = d.Run(args);
    EXPECT_EQ(r.err.find("-\n"), std::string::npos) << r.err;
  }
}

TEST(Main, UsageErrors) {
  Draxl d;
  // The token is set only so the loop can check that no error message, with or without usage, ever
  // echoes it.
  d.SetEnv("DRAXL_TOKEN", "secret-token");
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    // True when the usage block follows the error line; the conflicting-output-format errors are
    // expected without it.
    bool usage;
  } cases[] = {
      {{"api", "--bogus"}, "ERROR: unknown flag: --bogus", true},
      {{"api", "/x", "--jq"}, "ERROR: flag needs an argument: --jq", true},
      {{"api"}, "ERROR: accepts 1 arg(s), received 0", true},
      {{"api", "a", "b"}, "ERROR: accepts 1 arg(s), received 2", true},
      {{"api", "/x", "--json", "--markdown"}, "ERROR: cannot set multiple output formats", false},
      {{"api", "/x", "--jq", ".", "--markdown"},
       "ERROR: --jq cannot be used with --markdown; only --json output is supported", false},
      {{"profile", "profiles", "rename", "old"}, "ERROR: missing required flag: --new_name=NEW_NAME", true},
  };
  for (const auto& c : cases) {
    auto r = d.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    // Only the first line is compared; if there is no newline, find returns npos and substr takes
    // the whole of standard error.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(r.err.find("\nUsage: draxl ") != std::string::npos, c.usage) << r.err;
    EXPECT_EQ(r.err.find("secret-token"), std::string::npos);
  }
}

// Long helps are rendered when help is shown, not when the tree is built;
// these are made from data at run time.
TEST(Main, HelpTextsMadeFromDataAreWhole) {
  Draxl d;
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"harness", "install", "--help"},
       "  draxl harness install command installs the official draxl agent skill for the\n"
       "  selected platform. The available agent platforms are: amp, antigravity, bob,\n"},
      {{"profile", "set", "--help"}, "AVAILABLE PROPERTIES\n  default_organization\n"},
      {{"profile", "unset", "--help"}, "AVAILABLE PROPERTIES\n  default_organization\n"},
  };
  // Each text is a substring match, so the harness case pins only the first two wrapped lines of
  // that help, indent included.
  for (const auto& c : cases) {
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

TEST(Main, UnknownCommandAndGroupHelp) {
  Draxl d;
  auto r = d.Run({"nosuch"});
  // An unknown command exits with 127, apart from the status 1 of usage errors and group usage.
  EXPECT_EQ(r.status, 127);
  EXPECT_TRUE(r.err.starts_with("unknown command \"nosuch\" for \"draxl\"\n")) << r.err;

  // A group named without a subcommand prints its own usage but exits 1, unlike an explicit
  // --help.
  auto g = d.Run({"profile"});
  EXPECT_EQ(g.status, 1);
  EXPECT_TRUE(g.err.starts_with("USAGE\n  draxl profile <command>")) << g.err;

  auto flagsFirst = d.Run({"--json", "profile", "profiles"});
  EXPECT_EQ(flagsFirst.status, 1);
  EXPECT_TRUE(flagsFirst.err.starts_with("Invalid flags before the subcommand.")) << flagsFirst.err;
}

TEST(Main, MissingTokenIsReportedWithoutUsage) {
  Draxl d;
  // The whole of standard error is compared, so no usage block or further line may follow the
  // message.
  auto r = d.Run({"api", "/organizations"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: No authentication detected. To get started with draxl CLI, please run: draxl auth login\n");
}

// libcurl and libsimdjson are loaded when a run first needs them: a short
// run loads neither (so it cannot reach the network). The loader's own log
// tells; the last two rows show that it does name them when they load.
TEST(Main, ShortRunsLoadNeitherLibcurlNorTheParser) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Whether standard error is expected to show libcurl and libsimdjson being opened; the last
    // two rows expect one each.
    bool curl, parser;
  } cases[] = {
      {{"--version"}, {}, false, false},
      {{"--help"}, {}, false, false},
      {{}, {}, false, false},
      {{"draxl", "ap", "draxl"}, {{"COMP_LINE", "draxl ap"}}, false, false},
      {{"api", "schema", "search", "list", "workspaces"}, {}, false, true},
      {{"api", "/organizations"}, {{"DRAXL_TOKEN", "t"}, {"DRAXL_HOSTNAME", "127.0.0.1:9"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Draxl d;
    // With LD_DEBUG=files the glibc dynamic loader writes a "file=" line to standard error for
    // each shared object it opens, which is what the checks below search.
    d.SetEnv("LD_DEBUG", "files");
    for (const auto& [k, v] : c.env) d.SetEnv(k, v);
    auto r = d.Run(c.args);
    // Presence is compared with the expected flag, so both an unexpected load and a missing one
    // fail.
    EXPECT_EQ(r.err.find("file=libcurl.so") != std::string::npos, c.curl) << r.err;
    EXPECT_EQ(r.err.find("file=libsimdjson.so") != std::string::npos, c.parser) << r.err;
  }
}

}  // namespace
}  // namespace draxl::testing
