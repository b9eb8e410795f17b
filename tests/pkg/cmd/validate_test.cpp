// Command-definition checks on a table of broken definitions.
#include <gtest/gtest.h>

#include "pkg/cmd/invocation.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::cmd {
namespace {

using Strs = std::vector<std::string>;

// A fresh, valid tree for each check: root draxl with a single runnable child thing whose texts
// meet every rule. Each case breaks one part of it.
struct Tree {
  // Every flag made by flag() writes its value here.
  std::string sink;
  Invocation inv;
  std::shared_ptr<Command> root = std::make_shared<Command>();
  std::shared_ptr<Command> thing = std::make_shared<Command>();

  Tree() {
    auto io = std::make_shared<iostreams::Testing>();
    inv.IO = io;
    inv.Output = std::make_shared<format::Outputter>(io);
    inv.Profile = std::make_shared<profile::Profile>();
    root->Name = "draxl";
    root->ShortHelp = "Interact with things.";
    root->LongHelp = "The draxl command-line interface.";
    named(*thing, "thing");
    thing->RunF = [](Command&, const Strs&) { return errors::Status{}; };
    root->AddChild(thing);
    // Configuring after thing is attached gives the tree its streams and global flags. A lone
    // Command without them fails validation, as StreamsAreRequired shows.
    ConfigureRootCommand(inv, *root);
  }

  // Sets the name together with help texts that pass: a short help with only letters and a final
  // period, and a long help starting "The draxl <name> command". Because renaming also resets
  // LongHelp, a bad name yields only the name error.
  static void named(Command& c, const std::string& name) {
    c.Name = name;
    c.ShortHelp = "Do a thing.";
    c.LongHelp = "The draxl " + name + " command does a thing.";
  }

  // A valid flag: a lowercase name, a capitalised description ending in a period, and a string
  // value. No DisplayValue or shorthand is set.
  std::shared_ptr<Flag> flag(std::string name) {
    auto f = std::make_shared<Flag>();
    f->Name = std::move(name);
    f->Description = "Sets something.";
    f->Value = flagvalue::String(&sink);
    return f;
  }

  // The long help "The draxl thing <name> command" only fits a child of thing. Attached to the
  // root, as in EveryViolationIsReported, it breaks the prefix rule.
  std::shared_ptr<Command> child(const std::string& name) {
    auto c = std::make_shared<Command>();
    named(*c, name);
    c->LongHelp = "The draxl thing " + name + " command does a thing.";
    c->RunF = [](Command&, const Strs&) { return errors::Status{}; };
    return c;
  }
};

// Validates from the root, so all descendants are checked. An empty string means the tree passed.
// Otherwise the result is the full error text.
std::string Check(const std::function<void(Tree&)>& breakIt) {
  Tree t;
  breakIt(t);
  auto st = t.root->Validate();
  return st ? "" : st.error().Text();
}

TEST(Validate, WellFormedTreePasses) { EXPECT_EQ(Check([](Tree&) {}), ""); }

TEST(Validate, BrokenDefinitions) {
  // Prefix of every report about thing. Dropping its last 7 characters, "thing: ", gives the bare
  // prefix for another name, as the doubled-hyphen case does.
  const std::string in = "error validating command thing: ";
  // "A", 58 letters and a period make exactly 60 characters, the longest allowed short help.
  // Prepending another "A" gives 61.
  const std::string sixty = "A" + std::string(58, 'a') + ".";
  struct Case {
    std::string what;
    std::function<void(Tree&)> breakIt;
    std::string want;  // the whole report; empty when the definition passes
  } cases[] = {
      // names
      {"capital in name", [](Tree& t) { Tree::named(*t.thing, "Thing"); },
       "error validating command Thing: only lower case names with hyphens are allowed"},
      {"hyphenated name", [](Tree& t) { Tree::named(*t.thing, "do-a-thing"); }, ""},
      {"doubled hyphen", [](Tree& t) { Tree::named(*t.thing, "do--thing"); },
       in.substr(0, in.size() - 7) + "do--thing: only lower case names with hyphens are allowed"},
      {"trailing hyphen", [](Tree& t) { Tree::named(*t.thing, "thing-"); },
       "error validating command thing-: only lower case names with hyphens are allowed"},
      {"empty name", [](Tree& t) { Tree::named(*t.thing, ""); },
       "error validating command : command name cannot be empty"},
      // aliases
      {"alias equal to name", [](Tree& t) { t.thing->Aliases = {"thing"}; }, in + "command name cannot be an alias"},
      {"duplicate alias", [](Tree& t) { t.thing->Aliases = {"th", "th"}; }, in + "duplicate alias \"th\" found"},
      {"empty alias", [](Tree& t) { t.thing->Aliases = {""}; }, in + "alias name is empty"},
      {"bad alias", [](Tree& t) { t.thing->Aliases = {"Th"}; },
       in + "alias \"Th\": only lower case names with hyphens are allowed"},
      // help texts
      {"no short help", [](Tree& t) { t.thing->ShortHelp = ""; },
       in + "short and long help text must be set\nshort help text must start with a capital letter, end with a "
            "period, and contain only letters, apostrophes, hyphens, and spaces; got \"\""},
      {"short help of 60", [&](Tree& t) { t.thing->ShortHelp = sixty; }, ""},
      {"short help of 61", [&](Tree& t) { t.thing->ShortHelp = "A" + sixty; },
       in + "short help text is too long. Max length is 60; got \"A" + sixty + "\" (61)"},
      {"digit in short help", [](Tree& t) { t.thing->ShortHelp = "Do 2 things."; },
       in + "short help text must start with a capital letter, end with a period, and contain only letters, "
            "apostrophes, hyphens, and spaces; got \"Do 2 things.\""},
      {"apostrophe and hyphen", [](Tree& t) { t.thing->ShortHelp = "Show a run's read-only state."; }, ""},
      {"long help prefix", [](Tree& t) { t.thing->LongHelp = "Does a thing."; },
       in + "invalid command long help prefix.\n\nWANT: \"The draxl thing command\"\nGOT: \"Does a thing.\"\n"
            "REPLACE WITH: \"The {{ template \\\"mdCodeOrBold\\\" \\\"draxl thing\\\" }} command\""},
      {"long help cut at 100 bytes", [](Tree& t) { t.thing->LongHelp = std::string(120, 'x'); },
       in + "invalid command long help prefix.\n\nWANT: \"The draxl thing command\"\nGOT: \"" + std::string(100, 'x') +
           "...\"\nREPLACE WITH: \"The {{ template \\\"mdCodeOrBold\\\" \\\"draxl thing\\\" }} command\""},
      {"long help in colour", [](Tree& t) { t.thing->LongHelp = "\n  The \x1b[1mdraxl thing\x1b[0m command does."; },
       ""},
      // documentation sections and examples
      {"doc title empty", [](Tree& t) { t.thing->AdditionalDocs = {{"Notes", "x"}, {"", "x"}}; },
       in + "error validating documentation section 1: title cannot be empty"},
      {"doc title period", [](Tree& t) { t.thing->AdditionalDocs = {{"Notes.", ""}}; },
       in + "error validating documentation section 0: title cannot end with a period"},
      {"doc empty", [](Tree& t) { t.thing->AdditionalDocs = {{"Notes", ""}}; },
       in + "error validating documentation section 0: documentation cannot be empty"},
      {"example preamble", [](Tree& t) { t.thing->Examples = {{"Run it.", "$ draxl thing"}}; },
       in + "error validating example 0: preamble must start with a capital letter and end with a colon"},
      {"example without dollar", [](Tree& t) { t.thing->Examples = {{"Run it:", "draxl thing"}}; },
       in + "error validating example 0: example command must start with $ or #"},
      {"example comment", [](Tree& t) { t.thing->Examples = {{"Run it:", "# draxl thing"}}; }, ""},
      {"empty example", [](Tree& t) { t.thing->Examples = {{"Run it:", "$ x"}, {"", ""}}; },
       in + "error validating example 1: preamble cannot be empty\ncommand cannot be empty"},
      // flags
      {"flag name", [](Tree& t) { t.thing->Flags.Local = {t.flag("Bad_name")}; },
       in + "error validating local flag \"Bad_name\": only lower case letters, numbers, and hyphens are allowed; "
            "got \"Bad_name\""},
      {"flag name empty", [](Tree& t) { t.thing->Flags.Persistent = {t.flag("")}; },
       in + "error validating persistent flag \"\": name cannot be empty"},
      {"upper shorthand", [](Tree& t) {
         // A shorthand must be lowercase.
         auto f = t.flag("page");
         f->Shorthand = "P";
         t.thing->Flags.Local = {f};
       }, in + "error validating local flag \"page\": shorthand \"P\" is not lowercase"},
      {"long shorthand", [](Tree& t) {
         // A shorthand must be exactly one character.
         auto f = t.flag("page");
         f->Shorthand = "pg";
         t.thing->Flags.Local = {f};
       }, in + "error validating local flag \"page\": shorthand \"pg\" must be a single character"},
      {"everything wrong with a flag", [](Tree& t) {
         // Three faults on one flag come back in one report, one per line: display value, then
         // description, then the missing value.
         auto f = t.flag("page");
         f->DisplayValue = "Num";
         f->Description = "sets the page";
         f->Value = nullptr;
         t.thing->Flags.Local = {f};
       }, in + "error validating local flag \"page\": display value \"Num\" is not uppercase\ndescription must start "
               "with a capital letter and end with a period; got \"sets the page\"\nvalue cannot be nil"},
      {"flag defined twice", [](Tree& t) { t.thing->Flags.Local = {t.flag("page"), t.flag("page")}; },
       in + "panic validating flags: thing flag redefined: page"},
      {"shorthand defined twice", [](Tree& t) {
         // A local and a persistent flag on the same command share "a". The report names "all",
         // which holds the shorthand.
         auto a = t.flag("all");
         auto b = t.flag("any");
         a->Shorthand = b->Shorthand = "a";
         t.thing->Flags.Local = {a};
         t.thing->Flags.Persistent = {b};
       }, in + "panic validating flags: unable to redefine \"a\" shorthand in \"thing\" flagset: it's already used for "
               "\"all\" flag"},
      {"local flag hides a global one", [](Tree& t) { t.thing->Flags.Local = {t.flag("page"), t.flag("json")}; },
       in + "local flag \"json\" overrides inherited persistent flag"},
      // positional arguments
      {"arguments preamble", [](Tree& t) {
         // The expected report holds only the preamble error, although the argument also breaks
         // the uppercase-name and period rules, so a bad preamble ends the argument checks.
         t.thing->Args.Preamble = "takes names";
         t.thing->Args.Args = {{"name", "doc"}};
       }, in + "error validating positional arguments: preable must start with a capital letter and end with a period"},
      {"argument faults", [](Tree& t) {
         // Only argument 1 fails, with four faults: a lowercase name, empty documentation, and
         // being optional and repeatable while "LAST" follows it.
         t.thing->Args.Args = {{"NAME", "The name."}, {"rest", "", true, true}, {"LAST", "The last."}};
       }, in + "error validating positional arguments: error validating positional argument 1: name \"rest\" is not "
               "uppercase\ndocumentation cannot be empty\noptional positional argument \"rest\" must be the last "
               "argument\nrepeatable positional argument \"rest\" must be the last argument"},
      {"argument documentation", [](Tree& t) { t.thing->Args.Args = {{"NAME", "The name"}}; },
       in + "error validating positional arguments: error validating positional argument 0: documentation must end "
            "with a period"},
      {"optional last", [](Tree& t) { t.thing->Args.Args = {{"A", "A."}, {"B", "B.", true, true}}; }, ""},
      // run function and children
      {"neither run nor children", [](Tree& t) {
         // The long help is changed to the group prefix so that the missing RunF and Children is
         // the only fault.
         t.thing->RunF = nullptr;
         t.thing->LongHelp = "The draxl thing command group does things.";
       }, in + "either RunF or Children must be set"},
      {"group long help", [](Tree& t) {
         // With children and no RunF, thing counts as a group and its long help must start "The
         // draxl thing command group".
         t.thing->RunF = nullptr;
         t.thing->AddChild(t.child("sub"));
       }, in + "invalid command long help prefix.\n\nWANT: \"The draxl thing command group\"\nGOT: \"The draxl thing "
               "command does a thing.\"\nREPLACE WITH: \"The {{ template \\\"mdCodeOrBold\\\" \\\"draxl thing\\\" }} "
               "command group\""},
      {"both run and children", [](Tree& t) { t.thing->AddChild(t.child("sub")); },
       in + "both RunF and Children cannot be set"},
      // siblings
      {"two children of one name", [](Tree& t) {
         // Two valid children with the same name clash with each other.
         t.thing->RunF = nullptr;
         t.thing->LongHelp = "The draxl thing command group does things.";
         t.thing->AddChild(t.child("get"));
         t.thing->AddChild(t.child("get"));
       }, in + "child command name \"get\" used by a sibling name or alias"},
      {"alias of a sibling's name", [](Tree& t) {
         // Aliases are compared against siblings' names too. "f" is fine, but "get" is taken.
         t.thing->RunF = nullptr;
         t.thing->LongHelp = "The draxl thing command group does things.";
         t.thing->AddChild(t.child("get"));
         auto b = t.child("fetch");
         b->Aliases = {"f", "get"};
         t.thing->AddChild(b);
       }, in + "child command \"fetch\" has alias \"get\" already used by a sibling name or alias"},
      {"a failing child is not compared", [](Tree& t) {
         // The first "get" fails its own short-help check and is left out of the sibling
         // comparison, so the duplicate name is not reported.
         t.thing->RunF = nullptr;
         t.thing->LongHelp = "The draxl thing command group does things.";
         auto bad = t.child("get");
         bad->ShortHelp = "Get 2.";
         t.thing->AddChild(bad);
         t.thing->AddChild(t.child("get"));
       }, in + "error validating command get: short help text must start with a capital letter, end with a period, "
               "and contain only letters, apostrophes, hyphens, and spaces; got \"Get 2.\""},
  };
  // c.what labels the case that fails.
  for (const auto& c : cases) EXPECT_EQ(Check(c.breakIt), c.want) << c.what;
}

TEST(Validate, EveryViolationIsReported) {
  // Faults from several commands are collected into one report instead of stopping at the first.
  // thing's faults come before other's because other is added later.
  auto got = Check([](Tree& t) {
    Tree::named(*t.thing, "Thing");
    t.thing->ShortHelp = "x";
    t.thing->Examples = {{"", "draxl"}};
    auto other = t.child("other");
    // Only the lowercase name "a" is reported for this argument.
    other->Args.Args = {{"a", "b."}};
    t.root->AddChild(other);
  });
  EXPECT_EQ(got,
            "error validating command Thing: only lower case names with hyphens are allowed\n"
            "short help text must start with a capital letter, end with a period, and contain only letters, "
            "apostrophes, hyphens, and spaces; got \"x\"\n"
            "error validating example 0: preamble cannot be empty\nexample command must start with $ or #\n"
            "error validating command other: invalid command long help prefix.\n\nWANT: \"The draxl other command\"\n"
            "GOT: \"The draxl thing other command does a thing.\"\nREPLACE WITH: \"The {{ template "
            "\\\"mdCodeOrBold\\\" \\\"draxl other\\\" }} command\"\n"
            "error validating positional arguments: error validating positional argument 0: name \"a\" is not "
            "uppercase");
}

TEST(Validate, StreamsAreRequired) {
  // A Command outside any configured tree, so neither it nor any parent has streams.
  Command c;
  Tree::named(c, "lonely");
  c.RunF = [](Command&, const Strs&) { return errors::Status{}; };
  auto st = c.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "io not set on command or any parent command");
  EXPECT_TRUE(c.Validate()) << "streams were given for the remaining checks";
}

}  // namespace
}  // namespace draxl::cmd
