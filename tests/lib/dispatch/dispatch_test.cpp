/*
 * Tests the dispatcher: how leading words map to a registered subcommand path, what Run writes and
 * returns, placeholders for parents that have no factory, and shell completion from a given line
 * or from COMP_LINE and COMP_POINT. Fixture registers Fake factories for a fixed command tree,
 * sends the help, error and completion writers to buffers, and answers Getenv from a per-test map
 * instead of the process environment. The factories run only when Run or Complete needs a command,
 * so fields such as `hidden` can still be changed after construction.
 */
#include "lib/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <set>

namespace draxl::dispatch {
namespace {

using Strs = std::vector<std::string>;

// A command that records how it was run.
struct Fake final : Command {
  std::string name;
  ExitStatus status = ExitStatus::Success;
  // "{{.Help}}" renders Help(), so the help a test sees is "help of <name>"; nullopt makes the
  // dispatcher fall back to its own listing template.
  std::optional<std::string> tmpl = "{{.Help}}";
  // Run copies its arguments through this pointer, so a test can see whether a command ran and
  // with what; it stays null in fakes that no test runs.
  Strs* ran = nullptr;
  Predictor args;
  std::map<std::string, Predictor> flags;
  bool hidden = false;
  std::string Help() override { return "help of " + name; }
  ExitStatus Run(const Strs& a) override {
    if (ran) *ran = a;
    return status;
  }
  std::string Synopsis() override { return "synopsis of " + name; }
  std::optional<std::string> HelpTemplate() override { return tmpl; }
  Predictor AutocompleteArgs() override { return args; }
  std::map<std::string, Predictor> AutocompleteFlags() override { return flags; }
  bool Hidden() override { return hidden; }
};

struct Fixture {
  Dispatcher d;
  ioutil::Buffer help, err, out;
  // The sentinel tells "never ran" apart from "ran with no arguments", which the hidden-commands
  // test expects as an empty list.
  Strs ran{"<not run>"};
  std::set<std::string> hidden;  // paths whose command says it is hidden
  explicit Fixture(Strs args, std::map<std::string, std::string> env = {}) {
    for (std::string p : {"api", "get", "run", "run status", "run start", "profile", "profile profiles",
                          "profile profiles rename", "profile profiles delete"}) {
      // The three parent commands return ShowHelp, which makes Run print their help to the error
      // writer and exit with 1, as in the "run stat" case.
      ExitStatus status =
          p == "run" || p == "profile" || p == "profile profiles" ? ExitStatus::ShowHelp : ExitStatus::Success;
      // The factory captures `this`, so the Fixture must stay in place for as long as the
      // dispatcher can build commands.
      d.Commands[p] = [this, p, status]() -> errors::Result<std::unique_ptr<Command>> {
        auto f = std::make_unique<Fake>();
        f->name = p;
        f->status = status;
        f->ran = &ran;
        f->hidden = hidden.count(p) > 0;
        if (p == "get") {
          f->args = PredictSet({"workspace", "workspaces", "run"});
          // "--all" has no predictor and takes no value, so "get --all " goes back to argument
          // completion, while "-p 1 " consumes its value first.
          f->flags = {{"--page", PredictSet({"1", "2"})}, {"-p", PredictSet({"1", "2"})}, {"--all", nullptr}};
        }
        // Names are offered only for the first argument; once one word is completed, nothing more
        // is suggested.
        if (p == "profile profiles rename") f->args = [](const CompletionArgs& a) {
          return a.Completed.empty() ? Strs{"default", "work"} : Strs{};
        };
        return f;
      };
    }
    d.Args = std::move(args);
    d.Name = "prog";
    d.Version = "prog v1.2.3";
    d.HelpFunc = [] { return std::string("root help"); };
    d.HelpWriter = &help;
    d.ErrorWriter = &err;
    d.CompletionWriter = &out;
    d.Autocomplete = true;
    d.AutocompleteNoDefaultFlags = true;
    d.AutocompleteGlobalFlags = {{"--json", PredictAnything()},
                                 {"--profile", PredictSet({"default", "work"})},
                                 {"--help", nullptr}};
    d.Getenv = [env](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The walk takes the longest run of leading words that form a registered path, and keeps an
// unknown first word as the subcommand ("runner", "nope"). It stops at a flag ("run --json status"
// gives "run") and never matches a single word that contains a space. An empty first word is
// skipped, flags placed before the first word are dropped, help is detected after the subcommand
// but not past "--", and version only before it.
TEST(Dispatcher, WordAnalysis) {
  struct Case {
    Strs args;
    std::string sub;
    Strs subArgs;
    bool help = false, version = false;
  } cases[] = {
      {{"run", "status", "x"}, "run status", {"x"}},
      {{"run", "stat", "x"}, "run", {"stat", "x"}},
      {{"profile", "profiles", "rename", "a", "--new_name", "b"}, "profile profiles rename", {"a", "--new_name", "b"}},
      {{"run", "--json", "status"}, "run", {"--json", "status"}},
      {{"runner"}, "runner", {}},
      {{"run status"}, "", {}},
      {{"", "get", "a"}, "get", {"a"}},
      {{"get", "--", "--help"}, "get", {"--", "--help"}},
      {{"get", "--help"}, "get", {"--help"}, true},
      {{"--version", "get"}, "get", {}, false, true},
      {{"get", "--version"}, "get", {"--version"}},
      {{"-v", "-h"}, "", {}, true, true},
      {{"--json", "get"}, "get", {}},
      {{"nope", "status"}, "nope", {"status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture s(c.args);
    EXPECT_EQ(s.d.Subcommand(), c.sub);
    EXPECT_EQ(s.d.SubcommandArgs(), c.subArgs);
    EXPECT_EQ(s.d.IsHelp(), c.help);
    EXPECT_EQ(s.d.IsVersion(), c.version);
  }
}

// The cases expect an unknown command to give 127 with the root help on the error writer, even
// with --help, while --version wins over it and prints to the help writer. Flags before the
// subcommand give 1, a warning and that command's help.
TEST(Dispatcher, RunOutcomes) {
  struct Case {
    Strs args;
    int status;
    std::string help, err;
    Strs ran;
  } cases[] = {
      {{"get", "a"}, 0, "", "", {"a"}},
      {{"--version", "nope"}, 0, "prog v1.2.3\n", "", {"<not run>"}},
      {{"--help"}, 0, "root help\n", "", {"<not run>"}},
      {{"nope"}, 127, "", "root help\n", {"<not run>"}},
      {{"nope", "--help"}, 127, "", "root help\n", {"<not run>"}},
      {{"run", "status", "--help"}, 0, "help of run status\n", "", {"<not run>"}},
      {{"--json", "get"}, 1, "",
       "Invalid flags before the subcommand. If these flags are for\nthe subcommand, please put them after the "
       "subcommand.\n\nhelp of get\n",
       {"<not run>"}},
      {{"run", "stat"}, 1, "", "help of run\n", {"stat"}},
      {{"--autocomplete-install", "--autocomplete-uninstall", "get"}, 1, "", "", {"<not run>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture s(c.args);
    auto r = s.d.Run();
    EXPECT_EQ(Code(r.status), c.status);
    EXPECT_EQ(s.help.String(), c.help);
    EXPECT_EQ(s.err.String(), c.err);
    EXPECT_EQ(s.ran, c.ran);
    // Only the case that passes both autocomplete flags returns an error; every other case returns
    // none.
    if (c.args[0] == "--autocomplete-install")
      EXPECT_EQ(r.err.Text(), "Either the autocomplete install or uninstall flag may be specified, but not both.");
    else
      EXPECT_FALSE(r.err);
  }
}

// "team" has no factory, but "team access add" exists, so a placeholder lists its next word with
// an empty synopsis and exits 1. With --help the nested placeholder exits 0, and names are padded
// to the longest plus four: "list-all" is 8, so the column is 12 and "add" gets nine spaces.
TEST(Dispatcher, PlaceholderForMissingParentAndDefaultTemplate) {
  Fixture s({"team", "x"});
  for (std::string p : {"team access add", "team access list"}) {
    s.d.Commands[p] = [p]() -> errors::Result<std::unique_ptr<Command>> {
      auto f = std::make_unique<Fake>();
      f->name = p;
      f->tmpl = std::nullopt;
      return f;
    };
  }
  auto r = s.d.Run();
  EXPECT_EQ(Code(r.status), 1);
  EXPECT_EQ(s.err.String(),
            "This command is accessed by using one of the subcommands below.\n\nSubcommands:\n    access    \n");
  Fixture t({"team", "access", "--help"});
  for (std::string p : {"team access add", "team access list-all"}) {
    t.d.Commands[p] = [p]() -> errors::Result<std::unique_ptr<Command>> {
      auto f = std::make_unique<Fake>();
      f->name = p;
      return f;
    };
  }
  EXPECT_EQ(Code(t.d.Run().status), 0);
  EXPECT_EQ(t.help.String(),
            "This command is accessed by using one of the subcommands below.\n\nSubcommands:\n"
            "    add         synopsis of team access add\n"
            "    list-all    synopsis of team access list-all\n");
}

// A factory failure ends the run with status 1 and passes its error through unchanged.
TEST(Dispatcher, FactoryErrorIsReturned) {
  Fixture s({"broken"});
  s.d.Commands["broken"] = []() -> errors::Result<std::unique_ptr<Command>> {
    return errors::Fail(errors::New("cannot build"));
  };
  auto r = s.d.Run();
  EXPECT_EQ(Code(r.status), 1);
  EXPECT_EQ(r.err.Text(), "cannot build");
}

// A trailing space starts a new word; subcommands and the command's own flags come out sorted,
// then the sorted global flags, while argument predictors keep their own order. "--profile=w"
// completes the value after "=", "--json" predicts anything and so offers nothing, an unknown
// command falls back to the top level, and "prog" without a space completes nothing.
TEST(Dispatcher, Completion) {
  struct Case {
    std::string line;
    Strs want;
  } cases[] = {
      {"prog ", {"api", "get", "profile", "run"}},
      {"prog ru", {"run"}},
      {"prog run ", {"start", "status"}},
      {"prog run st", {"start", "status"}},
      {"prog run sta", {"start", "status"}},
      {"prog run stat", {"status"}},
      {"prog profile profiles ", {"delete", "rename"}},
      {"prog profile profiles rename ", {"default", "work"}},
      {"prog profile profiles rename default ", {}},
      {"prog --profile ", {"default", "work"}},
      {"prog --profile w", {"work"}},
      {"prog --profile=w", {"work"}},
      {"prog get --profile ", {"default", "work"}},
      {"prog --json ", {}},
      {"prog --", {"--help", "--json", "--profile"}},
      {"prog get ", {"workspace", "workspaces", "run"}},
      {"prog get work", {"workspace", "workspaces"}},
      {"prog get -", {"--all", "--page", "-p", "--help", "--json", "--profile"}},
      {"prog get --page ", {"1", "2"}},
      {"prog get -p 1 ", {"workspace", "workspaces", "run"}},
      {"prog get --all ", {"workspace", "workspaces", "run"}},
      {"prog nope ", {"api", "get", "profile", "run"}},
      {"prog", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture s({});
    EXPECT_EQ(s.d.Complete(c.line), c.want);
  }
}

// COMP_POINT 7 cuts "prog ru --json" to "prog ru", so only "run" is written; the argument list is
// ignored and no command runs.
TEST(Dispatcher, CompletionRequestFromEnvironment) {
  // COMP_POINT cuts the line where the cursor is.
  Fixture s({"prog", "ru", "prog"}, {{"COMP_LINE", "prog ru --json"}, {"COMP_POINT", "7"}});
  EXPECT_TRUE(s.d.IsCompletionRequest());
  auto r = s.d.Run();
  EXPECT_EQ(Code(r.status), 0);
  EXPECT_EQ(s.out.String(), "run\n");
  EXPECT_EQ(s.err.String() + s.help.String(), "");
  EXPECT_EQ(s.ran, Strs{"<not run>"});

  // With Autocomplete off, COMP_LINE is not a completion request, and "get" simply runs and exits
  // with 0.
  Fixture off({"get"}, {{"COMP_LINE", "prog g"}});
  off.d.Autocomplete = false;
  EXPECT_FALSE(off.d.IsCompletionRequest());
  EXPECT_EQ(Code(off.d.Run().status), 0);
  EXPECT_EQ(off.out.String(), "");
}

// Without AutocompleteNoDefaultFlags, the dispatcher's own single-dash flags join the global ones.
// HiddenCommands hides paths by name, the same as a command whose Hidden() returns true.
TEST(Dispatcher, DefaultFlagsWhenAsked) {
  Fixture s({});
  s.d.AutocompleteNoDefaultFlags = false;
  EXPECT_EQ(s.d.Complete("prog -"),
            (Strs{"--help", "--json", "--profile", "-autocomplete-install", "-autocomplete-uninstall", "-help",
                  "-version"}));
  Fixture h({});
  h.d.HiddenCommands = {"run status", "api"};
  EXPECT_EQ(h.d.Complete("prog "), (Strs{"get", "profile", "run"}));
  EXPECT_EQ(h.d.Complete("prog run "), (Strs{"start"}));
}


// "prog profile " offers nothing because its only child "profile profiles" is hidden. Running the
// hidden "run status" still succeeds, with no arguments.
TEST(Dispatcher, HiddenCommandsAreNeverOffered) {
  // A hidden command still runs; completion offers neither it nor anything
  // below it, wherever the line stands.
  Fixture s({"run", "status"});
  s.hidden = {"run status", "profile profiles"};
  EXPECT_EQ(s.d.Complete("prog run "), (Strs{"start"}));
  EXPECT_EQ(s.d.Complete("prog run stat"), (Strs{}));
  EXPECT_EQ(s.d.Complete("prog profile "), (Strs{}));
  EXPECT_EQ(s.d.Complete("prog profile profiles "), (Strs{}));
  EXPECT_EQ(s.d.Complete("prog profile profiles rename "), (Strs{}));
  EXPECT_EQ(Code(s.d.Run().status), 0);
  EXPECT_EQ(s.ran, Strs{});
}

}  // namespace
}  // namespace draxl::dispatch
