// Help and usage texts rendered from command records.
#include <gtest/gtest.h>

#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/cmd/invocation.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::cmd {
namespace {

// Builds a string flag whose parsed value is written to target. The placeholder is always VALUE,
// which is why the expected texts show --alpha=VALUE and --beta=VALUE. The caller keeps target
// alive for as long as the flag is used.
std::shared_ptr<Flag> TextFlag(std::string name, std::string* target, bool required, std::string desc) {
  auto f = std::make_shared<Flag>();
  f->Name = std::move(name);
  f->DisplayValue = "VALUE";
  f->Required = required;
  f->Description = std::move(desc);
  f->Value = flagvalue::String(target);
  return f;
}

// A command without RunF that gets its LongHelp copied from ShortHelp, so DESCRIPTION has text. In
// these tests such commands render as groups that list their children.
std::shared_ptr<Command> Group(std::string name, std::string shortHelp) {
  auto c = std::make_shared<Command>();
  c->Name = std::move(name);
  c->ShortHelp = std::move(shortHelp);
  c->LongHelp = c->ShortHelp;
  return c;
}

// Same as Group plus a RunF returning an empty Status, which makes the command runnable and lets
// it be listed under COMMANDS rather than COMMAND GROUPS.
std::shared_ptr<Command> Leaf(std::string name, std::string shortHelp) {
  auto c = Group(std::move(name), std::move(shortHelp));
  c->RunF = [](Command&, const std::vector<std::string>&) { return errors::Status{}; };
  return c;
}

// The section titles of a full help, in order.
std::vector<std::string> Titles(const std::string& help) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each line is cut at the next newline, and the final piece without a newline is checked too. A
  // line is a title when it is non-empty and does not start with a space, since section bodies are
  // indented. For example, "USAGE\n  draxl x\n\nDESCRIPTION\n" yields USAGE and DESCRIPTION.
  while (start < help.size()) {
    auto nl = help.find('\n', start);
    std::string line = help.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line[0] != ' ') out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Builds draxl with the run and auth groups, each holding status and a hidden status-sample, the
// runnable api and get, and thing under run with two flags, two positional arguments and one
// example. Each test gets a fresh tree.
class Help : public ::testing::Test {
 protected:
  Help() {
    io = std::make_shared<iostreams::Testing>();
    inv.IO = io;
    inv.Output = std::make_shared<format::Outputter>(io);
    inv.Profile = std::make_shared<profile::Profile>();
    // The root has no RunF, so its usage line shows <command> instead of arguments.
    root = Group("draxl", "A client.");
    root->LongHelp = "The client of the service.";
    // run is built first, so groups[0] is run, and thing is attached to it below.
    for (auto name : {"run", "auth"}) {
      auto g = Group(name, std::string("The ") + name + " group.");
      g->AddChild(Leaf("status", "Show status."));
      auto hidden = Leaf("status-sample", "Hidden sample.");
      hidden->Hidden = true;
      g->AddChild(hidden);
      groups.push_back(g);
      root->AddChild(g);
    }
    root->AddChild(Leaf("api", "Call the API."));
    root->AddChild(Leaf("get", "Get things."));
    leaf = Leaf("thing", "Does a thing.");
    leaf->LongHelp = "Does a thing.";
    // beta is pushed before alpha, but only alpha is required, so alpha alone goes to REQUIRED
    // FLAGS and into the usage line.
    leaf->Flags.Local.push_back(TextFlag("beta", &b, false, "The beta value."));
    leaf->Flags.Local.push_back(TextFlag("alpha", &a, true, "The alpha value."));
    // The two trues make "more" optional and repeatable, and the help renders it as [MORE ...]
    // with an "Optional Argument" note.
    leaf->Args.Args = {{"id", "The identifier of the thing."}, {"more", "Extra words.", true, true}};
    leaf->Examples = {{"Do the thing", "$ draxl run thing x"}};
    groups[0]->AddChild(leaf);
    // The whole tree exists before the root is configured. Process args of just "draxl" make
    // help() render full help instead of an unknown-command report.
    ConfigureRootCommand(inv, *root);
    SetProcessArgs({"draxl"});
  }

  std::shared_ptr<iostreams::Testing> io;
  Invocation inv;
  std::shared_ptr<Command> root, leaf;
  std::vector<std::shared_ptr<Command>> groups;
  // Receive the parsed values of the alpha and beta flags.
  std::string a, b;
};

TEST_F(Help, RootSectionsAndOrder) {
  std::string h = help(*root);
  EXPECT_EQ(Titles(h), (std::vector<std::string>{"USAGE", "DESCRIPTION", "COMMAND GROUPS", "COMMANDS", "GLOBAL FLAGS"}))
      << h;
  EXPECT_TRUE(h.starts_with("USAGE\n  draxl <command> [Optional Flags]\n\nDESCRIPTION\n  The client of the service.\n\n"))
      << h;
  // Names are padded so the descriptions line up: "auth:" is five characters and "run:" four, so
  // run gets one more space. auth is listed before run even though run was added first.
  EXPECT_NE(h.find("COMMAND GROUPS\n  auth:  The auth group.\n  run:   The run group.\n\n"), std::string::npos) << h;
  EXPECT_NE(h.find("COMMANDS\n  api:  Call the API.\n  get:  Get things.\n\n"), std::string::npos) << h;
  // The root lists the global flags in full: a header line, then the
  // indented description and an empty line.
  EXPECT_NE(h.find("GLOBAL FLAGS\n  --debug"), std::string::npos) << h;
  // The root lists global flags in full, so it carries no pointer to another help, unlike a
  // subcommand.
  EXPECT_EQ(h.find("For more global flag details"), std::string::npos);
  EXPECT_TRUE(h.ends_with("\n")) << h;
}

TEST_F(Help, GroupHasNoFlagSectionsAndHidesHiddenChildren) {
  std::string h = help(*groups[0]);
  EXPECT_EQ(Titles(h), (std::vector<std::string>{"USAGE", "DESCRIPTION", "COMMANDS"})) << h;
  // Padding follows the longest visible name: "status:" takes two spaces and "thing:" three. The
  // hidden status-sample neither appears nor widens the column.
  EXPECT_NE(h.find("COMMANDS\n  status:  Show status.\n  thing:   Does a thing.\n"), std::string::npos) << h;
  EXPECT_EQ(h.find("status-sample"), std::string::npos);
}

TEST_F(Help, RunnableCommandWithRequiredFlag) {
  std::string h = help(*leaf);
  EXPECT_EQ(Titles(h), (std::vector<std::string>{"USAGE", "DESCRIPTION", "EXAMPLES", "POSITIONAL ARGUMENTS",
                                                 "REQUIRED FLAGS", "OPTIONAL FLAGS", "GLOBAL FLAGS"}))
      << h;
  // The usage line is the path, then uppercased argument names with the optional repeatable one as
  // [MORE ...], then required flags with placeholders, then [Optional Flags].
  EXPECT_NE(h.find("USAGE\n  draxl run thing ID [MORE ...] --alpha=VALUE [Optional Flags]\n"), std::string::npos) << h;
  EXPECT_NE(h.find("EXAMPLES\n  Do the thing\n\n  $ draxl run thing x\n\n"), std::string::npos) << h;
  EXPECT_NE(h.find("POSITIONAL ARGUMENTS\n  ID\n    The identifier of the thing.\n\n  MORE [MORE ...]\n    Optional "
                   "Argument\n\n    Extra words.\n\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("REQUIRED FLAGS\n  --alpha=VALUE\n    The alpha value.\n\nOPTIONAL FLAGS\n  --beta=VALUE\n    The beta "
                   "value.\n\nGLOBAL FLAGS\n"),
            std::string::npos)
      << h;
  // Below a non-root command, GLOBAL FLAGS ends with a pointer to the root help instead of the
  // full list.
  EXPECT_NE(h.find("For more global flag details, run $ draxl --help\n"), std::string::npos) << h;
}

TEST_F(Help, WrapsAt80And120RegardlessOfTerminal) {
  std::string words;
  // Forty words, 6 characters each for word0 to word9 and 7 for the rest, give 270 characters, far
  // more than one 80-column line.
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  leaf->LongHelp = words;
  // The 150-character token cannot fit within 120 columns, so the example breaks before it and
  // leaves it alone on its own line.
  leaf->Examples = {{"", "$ draxl run thing " + std::string(150, 'x') + " " + words}};
  std::string h = help(*leaf);
  std::size_t start = h.find("DESCRIPTION\n"), end = h.find("\n\n", start);
  // The slice runs from the DESCRIPTION title to the first blank line. Each line after the title
  // is checked against 82, which is 80 columns plus the two-space indent.
  std::string desc = h.substr(start, end - start);
  int lines = 0;
  for (std::size_t p = desc.find('\n'); p != std::string::npos; p = desc.find('\n', p + 1)) {
    auto q = desc.find('\n', p + 1);
    std::string line = desc.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
    EXPECT_LE(line.size(), 82u) << line;
    ++lines;
  }
  // More than two lines proves the text was wrapped and not left as one long line.
  EXPECT_GT(lines, 2);
  // The long example word overflows on its own line; the rest wraps at 120.
  EXPECT_NE(h.find("  $ draxl run thing\n  " + std::string(150, 'x') + "\n  word0 "), std::string::npos) << h;
}

TEST_F(Help, ColourOnlyWhenTheSchemeHasIt) {
  std::string plain = help(*leaf) + usageHelp(*leaf) + help(*root);
  // Under the test stream's default profile, none of the three renderings contains an escape byte.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Forcing true colour turns on ANSI SGR styling: bold titles, underlined argument names, italic
  // notes and a 24-bit colour on example commands.
  io->ForcedColorProfile(iostreams::Profile::TrueColor);
  std::string styled = help(*leaf);
  EXPECT_TRUE(styled.starts_with("\x1b[1mUSAGE\x1b[0m\n")) << styled;
  EXPECT_NE(styled.find("\x1b[4mID\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("\x1b[38;2;0;138;34m$ draxl run thing x\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("\x1b[3mOptional Argument\x1b[0m"), std::string::npos);
}

TEST_F(Help, UsageText) {
  std::string u = usageHelp(*leaf);
  // The short form uses title-case headings with colons. The required block is followed by two
  // blank lines before Optional Flags.
  EXPECT_TRUE(u.starts_with("Usage: draxl run thing ID [MORE ...] --alpha=VALUE [Optional Flags]\n\nRequired Flags:\n  "
                            "--alpha=VALUE\n    The alpha value.\n\n\nOptional Flags:\n  --beta=VALUE\n"))
      << u;
  EXPECT_NE(u.find("Global Flags:\n  "), std::string::npos);
  std::string g = usageHelp(*groups[0]);
  // The group text is compared whole. It has no flag blocks, leaves out the hidden child and has
  // no trailing newline.
  EXPECT_EQ(g, "Usage: draxl run <command> [Optional Flags]\n\nCommands:\n  status:  Show status.\n  thing:   Does a thing.");
}

TEST_F(Help, UnknownSubcommandOfAGroup) {
  // An unknown word after a group's path turns its help into an error naming the word and the
  // path, a close-match suggestion and the usage text.
  SetProcessArgs({"draxl", "run", "stauts"});
  std::string h = help(*groups[0]);
  EXPECT_TRUE(h.starts_with("unknown command \"stauts\" for \"draxl run\"\n\nDid you mean this?\n  status\n\n")) << h;
  EXPECT_NE(h.find("Usage: draxl run <command>"), std::string::npos);
  // "--help" after the path asks for the full help.
  SetProcessArgs({"draxl", "run", "--help"});
  EXPECT_TRUE(help(*groups[0]).starts_with("USAGE\n")) << help(*groups[0]);
  // Sets the args back to what the fixture set.
  SetProcessArgs({"draxl"});
}

TEST_F(Help, AliasesSection) {
  leaf->Aliases = {"t"};
  std::string h = help(*leaf);
  // Each alias is shown with the full path it would form, where the alias takes the command's
  // name.
  EXPECT_NE(h.find("ALIASES\n  t - draxl run t\n"), std::string::npos) << h;
}

}  // namespace
}  // namespace draxl::cmd
