// How the dispatcher meets users through the built binary: command words,
// help and version requests, unknown commands and their statuses.
#include <gtest/gtest.h>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

const std::string kFlagsBefore =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

struct Case {
  std::vector<std::string> args;
  int status;
  std::string errStart;                // standard error begins with this
  std::vector<std::string> contains = {};  // and holds these
  std::vector<std::string> lacks = {};  // but not these
};

void RunCases(const std::vector<Case>& cases) {
  Draxl d;
  d.SetEnv("DRAXL_TOKEN", "t0k3n");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "") << "help, errors and version go to standard error";
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    for (const auto& s : c.contains) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n---\n" << r.err;
    for (const auto& s : c.lacks) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n---\n" << r.err;
  }
}

TEST(Dispatch, UnknownCommands) {
  RunCases({
      // Nothing close: no suggestions, the root usage, status 127.
      {{"zzqqxxw"}, 127, "unknown command \"zzqqxxw\" for \"draxl\"\n\nUsage: draxl <command>", {}, {"Did you mean"}},
      // One letter missing: exactly that command.
      {{"rn"}, 127, "unknown command \"rn\" for \"draxl\"\n\nDid you mean this?\n  run\n\nUsage: draxl"},
      // A prefix is suggested even when far by edit distance.
      {{"pro"}, 127, "unknown command \"pro\" for \"draxl\"\n\nDid you mean this?\n  profile\n\n"},
      // Case does not matter for suggestions.
      {{"GET"}, 127, "unknown command \"GET\" for \"draxl\"\n\nDid you mean this?\n  get\n\n"},
      // "help" is not a command; the flag is suggested.
      {{"help"}, 127, "unknown command \"help\" for \"draxl\"\n\nDid you mean this?\n  --help\n\n"},
      // A registered name followed by more letters is not that command.
      {{"apix", "/x"}, 127, "unknown command \"apix\" for \"draxl\"\n"},
      // One shell word holding a space selects no command.
      {{"profile profiles"}, 127, "unknown command \"profile profiles\" for \"draxl\"\n"},
      // Help asked for an unknown command is still an unknown command.
      {{"nope", "--help"}, 127, "unknown command \"nope\" for \"draxl\"\n"},
  });
}

TEST(Dispatch, GroupWithUnknownSubcommand) {
  RunCases({
      {{"profile", "profiles", "renme"}, 1,
       "unknown command \"renme\" for \"draxl profile profiles\"\n\nDid you mean this?\n  rename\n\n",
       {"Usage: draxl profile profiles <command>"}},
      {{"profile", "zzqqxxw"}, 1, "unknown command \"zzqqxxw\" for \"draxl profile\"\n\nUsage: draxl profile",
       {}, {"Did you mean"}},
  });
}

TEST(Dispatch, FlagsBeforeTheSubcommand) {
  RunCases({
      {{"--json", "get"}, 1, kFlagsBefore + "USAGE\n  draxl get"},
      {{"--profile=x", "profile", "profiles", "rename", "a", "--new_name", "b"}, 1,
       kFlagsBefore + "USAGE\n  draxl profile profiles rename"},
  });
}

TEST(Dispatch, HelpAfterACommandPath) {
  RunCases({
      // The command does not run: it would fail on the missing flag.
      {{"profile", "profiles", "rename", "--help"}, 0, "USAGE\n  draxl profile profiles rename", {}, {"ERROR"}},
      {{"profile", "profiles", "rename", "old", "-h"}, 0, "USAGE\n  draxl profile profiles rename", {}, {"ERROR"}},
      {{"api", "/x", "-help"}, 0, "USAGE\n  draxl api", {}, {"ERROR"}},
      {{"profile", "--help"}, 0, "USAGE\n  draxl profile", {}, {"unknown command"}},
      // The help word may also come first.
      {{"--help", "get"}, 0, "USAGE\n  draxl get"},
      {{"-h"}, 0, "USAGE\n  draxl <command>"},
  });
}

TEST(Dispatch, VersionAnywhereBeforeTheCommand) {
  RunCases({
      // The version text alone, with no program name in front.
      {{"--version"}, 0, "v0.4.0-beta\n", {}, {"draxl"}},
      {{"--version", "get"}, 0, "v0.4.0-beta\n", {}, {"draxl"}},
      {{"-v", "profile", "profiles", "rename"}, 0, "v0.4.0-beta\n", {}, {"draxl"}},
      {{"--json", "-version", "nope"}, 0, "v0.4.0-beta\n", {}, {"unknown command", "Invalid flags"}},
      {{"--version", "--help"}, 0, "v0.4.0-beta\n", {}, {"USAGE"}},
  });
}

TEST(Dispatch, LongestRegisteredPathRuns) {
  Draxl d;
  d.SetEnv("DRAXL_TOKEN", "t0k3n");
  // "profile profiles rename" is selected and parses its own flags.
  auto r = d.Run({"profile", "profiles", "rename", "old"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: missing required flag: --new_name=NEW_NAME")) << r.err;
  // A group given alone shows its help on standard error with status 1.
  auto g = d.Run({"profile", "profiles"});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.out, "");
  EXPECT_TRUE(g.err.starts_with("USAGE\n  draxl profile profiles <command>")) << g.err;
}

}  // namespace
}  // namespace draxl::testing
