// Manual pages rendered from command records.
#include <gtest/gtest.h>

#include "pkg/cmd/invocation.h"
#include "pkg/cmd/man.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::cmd {
namespace {

// Builds a command whose LongHelp copies ShortHelp. runnable decides whether a no-op RunF is set,
// which separates leaves from groups.
std::shared_ptr<Command> Make(std::string name, std::string shortHelp, bool runnable) {
  auto c = std::make_shared<Command>();
  c->Name = std::move(name);
  c->ShortHelp = std::move(shortHelp);
  c->LongHelp = c->ShortHelp;
  if (runnable) c->RunF = [](Command&, const std::vector<std::string>&) { return errors::Status{}; };
  return c;
}

// Lines of the page that start a section (".SH ...").
std::vector<std::string> Sections(const std::string& page) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Each match skips the 5 characters of "\n.SH " and keeps the rest of the line, so quoted titles
  // keep their quotes, such as "\"EXIT STATUS\"". A .SH on the very first line would be missed,
  // but pages start with .TH.
  while ((pos = page.find("\n.SH ", pos)) != std::string::npos) {
    pos += 5;
    out.push_back(page.substr(pos, page.find('\n', pos) - pos));
  }
  return out;
}

// Builds draxl, then run, which holds a hidden status-sample with a runnable child deeper, and
// status. status has a required organization flag with shorthand o, a repeatable field flag, one
// argument and one example.
class Man : public ::testing::Test {
 protected:
  Man() {
    io = std::make_shared<iostreams::Testing>();
    inv.IO = io;
    inv.Output = std::make_shared<format::Outputter>(io);
    inv.Profile = std::make_shared<profile::Profile>();
    root = Make("draxl", "A client.", false);
    run = Make("run", "Work with runs.", false);
    root->AddChild(run);
    auto hidden = Make("status-sample", "Hidden sample.", false);
    hidden->Hidden = true;
    hidden->AddChild(Make("deeper", "Below a hidden command.", true));
    run->AddChild(hidden);
    leaf = Make("status", "Show the status of a run.", true);
    auto f = std::make_shared<Flag>();
    f->Name = "organization";
    f->Shorthand = "o";
    f->DisplayValue = "NAME";
    f->Required = true;
    f->Description = "Organization name.";
    f->Value = flagvalue::String(&org);
    auto g = std::make_shared<Flag>();
    g->Name = "field";
    g->DisplayValue = "KEY=VALUE";
    g->Repeatable = true;
    g->Description = "A field.";
    g->Value = flagvalue::String(&field);
    leaf->Flags.Local = {f, g};
    leaf->Args.Args = {{"run", "The run identifier."}};
    leaf->Examples = {{"Show a run:", "$ draxl run status run-abc123"}};
    run->AddChild(leaf);
    ConfigureRootCommand(inv, *root);
    opts.Date = "2025-01-02";
    opts.Source = "draxl v1.2.3";
    opts.Manual = "draxl Manual";
    // A common section with an empty body and two term and description pairs, which each page
    // renders as .TP entries.
    opts.Common = {{"EXIT STATUS", "", {{"0", "Success."}, {"1", "Failure."}}}};
  }

  // Regenerates every page on each call and picks one by name. A missing page records a failure
  // and returns empty text, so the later checks fail without crashing.
  std::string Page(const std::string& name) {
    for (auto& p : ManPages(*root, opts))
      if (p.Name == name) return p.Text;
    ADD_FAILURE() << "no page " << name;
    return "";
  }

  std::shared_ptr<iostreams::Testing> io;
  Invocation inv;
  std::shared_ptr<Command> root, run, leaf;
  std::string org, field;
  ManOptions opts;
};

TEST_F(Man, OnePagePerVisibleCommand) {
  std::vector<std::string> names;
  for (auto& p : ManPages(*root, opts)) names.push_back(p.Name);
  // Page names join the path with hyphens. Neither the hidden command nor its runnable child
  // deeper gets a page.
  EXPECT_EQ(names, (std::vector<std::string>{"draxl", "draxl-run", "draxl-run-status"}));
  // The root page lists every command, nested ones too, and no hidden one.
  auto top = Page("draxl");
  EXPECT_NE(top.find(".B \"draxl run status\"\nShow the status of a run.\n"), std::string::npos) << top;
  EXPECT_EQ(top.find("sample"), std::string::npos) << top;
  EXPECT_EQ(Page("draxl-run").find("sample"), std::string::npos);
}

TEST_F(Man, CommandPageCarriesTheHelpTexts) {
  auto page = Page("draxl-run-status");
  // The .TH title is the page name uppercased with hyphens escaped as \-, followed by section 1
  // and the options' header fields.
  EXPECT_TRUE(page.starts_with(".TH \"DRAXL\\-RUN\\-STATUS\" 1 \"2025\\-01\\-02\" \"draxl v1.2.3\" \"draxl Manual\"\n"))
      << page;
  EXPECT_EQ(Sections(page), (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "ARGUMENTS", "OPTIONS",
                                                      "EXAMPLES", "\"EXIT STATUS\"", "\"SEE ALSO\""}));
  // NAME holds the escaped page name, \- and the short help.
  EXPECT_NE(page.find(".SH NAME\ndraxl\\-run\\-status \\- Show the status of a run.\n"), std::string::npos);
  // The synopsis of the help: path, argument, required flag.
  EXPECT_NE(page.find(".SH SYNOPSIS\n.B \"draxl run status\"\nRUN \\-\\-organization=NAME [Optional Flags]\n"),
            std::string::npos)
      << page;
  // Positional arguments appear as italic uppercase names, each with its documentation.
  EXPECT_NE(page.find(".TP\n\\fIRUN\\fR\nThe run identifier.\n"), std::string::npos) << page;
  // Flags with their placeholders, required ones apart.
  EXPECT_NE(page.find(".SS \"Required flags\"\n.TP\n\\fB\\-o\\fR, \\fB\\-\\-organization\\fR=\\fINAME\\fR\n"
                      "Organization name.\n"),
            std::string::npos)
      << page;
  // A repeatable flag gets a [Repeatable] suffix after its italic placeholder.
  EXPECT_NE(page.find(".SS \"Optional flags\"\n.TP\n\\fB\\-\\-field\\fR=\\fIKEY=VALUE\\fR [Repeatable]\nA field.\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".SS \"Global flags\"\n"), std::string::npos) << page;
  // Example commands go inside a no-fill block, and their hyphens are escaped.
  EXPECT_NE(page.find(".nf\n$ draxl run status run\\-abc123\n.fi\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".TP\n.B \"0\"\nSuccess.\n"), std::string::npos) << page;
  // SEE ALSO lists each ancestor page, and only the last entry has no comma.
  EXPECT_TRUE(page.ends_with(".SH \"SEE ALSO\"\n.BR draxl (1),\n.BR draxl\\-run (1)\n")) << page;
}

// The input hard-wraps lines, joins "comma-" and "separated" across a line break, has an indented
// sample, dash list items, a term with an indented description, a line starting with "- " that
// continues a sentence, and a leading dot.
TEST_F(Man, ProseIsRefilledAndEscaped) {
  // As the help formatter leaves it: wrapped at 80 columns, samples
  // indented, list items, terms with their descriptions, and text that
  // roff would otherwise misread.
  leaf->LongHelp =
      "The draxl run status command shows a run. This line was wrapped\n"
      "by the help formatter, which may break after a comma-\n"
      "separated word's hyphen.\n"
      "\n"
      "  draxl run status run-1 \\\n"
      "    --organization acme\n"
      "\n"
      "- A run ID\n"
      "- A workspace name, which\n"
      "  may need --organization\n"
      "\n"
      "hostname\n"
      "  The host of the\n"
      "  service.\n"
      "\n"
      "A body given as a file, or\n"
      "- to read it from standard input.\n"
      "\n"
      ".vlvars files and 'quotes' \xE2\x80\x94 caf\xC3\xA9.";
  auto page = Page("draxl-run-status");
  // The slice runs from DESCRIPTION up to ARGUMENTS, so the whole section is compared exactly.
  auto desc = page.substr(page.find(".SH DESCRIPTION\n"));
  desc = desc.substr(0, desc.find(".SH ARGUMENTS"));
  // Wrapped lines are joined with spaces, and a line ending in a hyphen is joined without one. The
  // indented sample becomes .RS 4 with no fill and \e for the backslash. The dash items become
  // .IP. The term becomes .TP. The "- to read" line stays prose because it follows text. A leading
  // dot gets \&. Non-ASCII characters become \[u...] escapes.
  EXPECT_EQ(desc,
            ".SH DESCRIPTION\n"
            ".PP\n"
            "The draxl run status command shows a run. This line was wrapped by the help formatter, which may break "
            "after a comma\\-separated word's hyphen.\n"
            ".PP\n.RS 4\n.nf\n"
            "draxl run status run\\-1 \\e\n"
            "  \\-\\-organization acme\n"
            ".fi\n.RE\n"
            ".IP \\- 2\nA run ID\n"
            ".IP \\- 2\nA workspace name, which may need \\-\\-organization\n"
            ".TP\nhostname\nThe host of the service.\n"
            ".PP\nA body given as a file, or \\- to read it from standard input.\n"
            ".PP\n"
            "\\&.vlvars files and 'quotes' \\[u2014] caf\\[u00E9].\n");
}

}  // namespace
}  // namespace draxl::cmd
