/*
 * Exercises the command tree: positional argument checks built from a spec, command paths and the
 * layering of local, inherited persistent and global flags, flag display strings, the mapping of
 * errors to exit codes and error text, and the checks a Run makes before the command's own
 * function. Each test builds an Invocation with testing iostreams and an empty profile, assembles
 * commands with AddChild and hands the root to ConfigureRootCommand; errors are then read back
 * from the testing error stream.
 */
#include <gtest/gtest.h>

#include "lib/apiclient/errors.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/invocation.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::cmd {
namespace {

// Builds a string flag writing into target; its DisplayValue "VALUE" is what usage and error text
// show, as in "--alpha=VALUE".
std::shared_ptr<Flag> TextFlag(std::string name, std::string* target, bool required = false) {
  auto f = std::make_shared<Flag>();
  f->Name = std::move(name);
  f->DisplayValue = "VALUE";
  f->Required = required;
  f->Value = flagvalue::String(target);
  return f;
}

// As the cases show, the third initializer of an argument makes it optional and the fourth lets it
// repeat: {"A"} plus optional {"B"} accepts 1 or 2, while a repeating argument accepts any count
// from its minimum up.
TEST(PositionalArguments, DerivedChecks) {
  struct Case {
    std::vector<PositionalArgument> spec;
    int count;
    std::string err;  // empty: accepted
  } cases[] = {
      {{}, 0, ""},
      {{}, 2, "no arguments allowed, but received 2"},
      {{{"A"}}, 1, ""},
      {{{"A"}}, 0, "accepts 1 arg(s), received 0"},
      {{{"A"}, {"B", "", true}}, 1, ""},
      {{{"A"}, {"B", "", true}}, 2, ""},
      {{{"A"}, {"B", "", true}}, 3, "accepts between 1 and 2 arg(s), received 3"},
      {{{"NAME", "", false, true}}, 0, "requires at least 1 arg(s), only received 0"},
      {{{"NAME", "", false, true}}, 5, ""},
      {{{"A"}, {"B", "", true, true}}, 0, "requires at least 1 arg(s), only received 0"},
      {{{"A"}, {"B", "", true, true}}, 4, ""},
  };
  Command c;
  for (const auto& tc : cases) {
    PositionalArguments p;
    p.Args = tc.spec;
    // Each case passes count copies of "x", so only the number of arguments matters.
    auto st = p.validateFunc()(c, std::vector<std::string>(tc.count, "x"));
    EXPECT_EQ(st ? "" : st.error().Text(), tc.err) << "spec size " << tc.spec.size() << ", count " << tc.count;
  }
}

// Tree draxl > profile > profiles > {list, other}: CommandPath leaves out the root's name,
// commandPath includes it, and the root's CommandPath is empty.
TEST(Command, PathsAndFlagSets) {
  auto iostreams = std::make_shared<iostreams::Testing>();
  Invocation inv;
  inv.IO = iostreams;
  inv.Output = std::make_shared<format::Outputter>(iostreams);
  inv.Profile = std::make_shared<profile::Profile>();
  auto root = std::make_shared<Command>();
  root->Name = "draxl";
  std::string shared, nearer, local;
  auto group = std::make_shared<Command>();
  group->Name = "profile";
  group->Flags.Persistent.push_back(TextFlag("org", &shared));
  auto sub = std::make_shared<Command>();
  sub->Name = "profiles";
  auto leaf = std::make_shared<Command>();
  leaf->Name = "list";
  leaf->Flags.Local.push_back(TextFlag("org", &nearer));
  leaf->Flags.Local.push_back(TextFlag("mine", &local));
  auto other = std::make_shared<Command>();
  other->Name = "other";
  sub->AddChild(leaf);
  sub->AddChild(other);
  group->AddChild(sub);
  root->AddChild(group);
  ConfigureRootCommand(inv, *root);

  EXPECT_EQ(root->CommandPath(), "");
  EXPECT_EQ(leaf->CommandPath(), "profile profiles list");
  EXPECT_EQ(leaf->commandPath(), "draxl profile profiles list");

  // The local --org hides the ancestor's persistent --org.
  ASSERT_TRUE(leaf->parseFlags({"--org", "near", "--json"}));
  EXPECT_EQ(nearer, "near");
  EXPECT_EQ(shared, "");
  // Local holds org and mine; inherited holds only the ancestor's persistent org, and the globals
  // are counted apart.
  EXPECT_EQ(leaf->localFlags()->Size(), 2u);
  EXPECT_EQ(leaf->inheritedFlags()->Size(), 1u) << "the ancestor's org, not the globals";
  EXPECT_EQ(leaf->globalFlags()->Size(), 11u);  // with --template and --jq-arg

  // Elsewhere the persistent flag applies, and globals are visible everywhere.
  ASSERT_TRUE(other->parseFlags({"--org=far", "--debug", "--debug"}));
  EXPECT_EQ(shared, "far");
  EXPECT_TRUE(other->allFlags().Lookup("debug")->changed);
  EXPECT_EQ(other->allFlags().Lookup("debug")->value->String(), "2");
  EXPECT_EQ(other->localFlags()->Size(), 0u);
}

// A display value is joined with "=", and the repeatable annotation, even with no values, appends
// " [Repeatable]".
TEST(FlagString, DisplayForms) {
  flags::Flag f;
  f.name = "header";
  EXPECT_EQ(flagString(f), "--header");
  f.annotations[kAnnotationDisplayValue] = {"'name: value'"};
  f.annotations[kAnnotationRepeatable] = {};
  EXPECT_EQ(flagString(f), "--header='name: value' [Repeatable]");
}

class ErrorMapping : public ::testing::Test {
 protected:
  ErrorMapping() {
    io = std::make_shared<iostreams::Testing>();
    inv.IO = io;
    inv.Output = std::make_shared<format::Outputter>(io);
    inv.Profile = std::make_shared<profile::Profile>();
    inv.Profile->Hostname = "vl.example.com";
    root = std::make_shared<Command>();
    root->Name = "draxl";
    leaf = std::make_shared<Command>();
    leaf->Name = "thing";
    leaf->RunF = [](Command&, const std::vector<std::string>&) { return errors::Status{}; };
    root->AddChild(leaf);
    ConfigureRootCommand(inv, *root);
  }
  std::shared_ptr<iostreams::Testing> io;
  Invocation inv;
  std::shared_ptr<Command> root, leaf;
};

// Codes by kind: help keeps its ShowHelp code, 404 gives 2, 401 gives 3, network errors 4, 5xx 5,
// other 4xx and plain errors 1, cancellation 130, and an ExitCodeError its own code. Wrapping does
// not hide the kind, and a 422 with details lists them instead of the status code.
TEST_F(ErrorMapping, EveryRow) {
  using apiclient::APIError;
  struct Case {
    errors::Error err;
    int status;
    std::string written;
  } cases[] = {
      {strfmt::Errorf("x: %w", ErrDisplayHelp), dispatch::Code(ExitStatus::ShowHelp), ""},
      {ErrDisplayUsage, 1, "Usage: draxl thing [Optional Flags]\n\n"},
      {errors::Wrap(ErrUnderlyingError, "run failed"), 6, ""},
      {errors::Wrap(errors::Make<APIError>(404, "Not Found"), "get"), 2,
       "ERROR: Resource or path not found on vl.example.com. Verify the API path and any resource IDs are "
       "correct.\n\nIf the path is correct, your token may not have permission to access this resource.\n\n"},
      {errors::Make<APIError>(401, "Unauthorized"), 3,
       "ERROR: Unauthorized request to vl.example.com. The token in your active profile may not be valid. To update "
       "the token in your profile, please run:\n\n  $ draxl auth login\n\n"},
      {errors::Wrap(errors::Make<apiclient::NetworkError>("dial tcp 127.0.0.1:1", "connect: connection refused"),
                    "request"),
       4, "ERROR: Network error: dial tcp 127.0.0.1:1: connect: connection refused\n"},
      {errors::Make<APIError>(503, "Service Unavailable"), 5, "ERROR: Server error: 503 Service Unavailable\n"},
      {errors::Make<APIError>(422, "Unprocessable Entity", std::vector<std::string>{"a: b", "c: d"}), 1,
       "ERROR: Request error: Unprocessable Entity.\n\nError Details\n  - a: b\n  - c: d"},
      {errors::Make<APIError>(409, "Conflict"), 1, "ERROR: Request error: 409 Conflict\n"},
      {errors::Make<ExitCodeError>(errors::Error(), 3), 3, "ERROR: exit code 3\n"},
      {errors::Wrap(context::Canceled, "waiting"), 130, "X Operation canceled"},
      {errors::New("plain failure"), 1, "ERROR: plain failure\n"},
  };
  for (const auto& c : cases) {
    io->Error.Reset();
    EXPECT_EQ(dispatch::Code(errorToExitCode(*leaf, {}, inv, c.err)), c.status) << c.err.Text();
    std::string got = io->Error.String();
    // Usage text goes on past the first line, so only the expected prefix is compared.
    if (c.err.Is(ErrDisplayUsage)) got = got.substr(0, c.written.size());
    EXPECT_EQ(got, c.written) << c.err.Text();
  }
}

// The hostname is written literally, not expanded as a template.
TEST_F(ErrorMapping, HostnameIsPlainText) {
  inv.Profile->Hostname = "{{ Bold \"x\" }}";
  errorToExitCode(*leaf, {}, inv, apiclient::ErrNotFound);
  EXPECT_NE(io->Error.String().find("not found on {{ Bold \"x\" }}."), std::string::npos);
}

// Both missing required flags are named in order before the usage line; NoAuthRequired keeps the
// token check out of the way. With the flags given, --json together with --markdown is refused
// with code 1.
TEST_F(ErrorMapping, RunSequenceMessages) {
  std::string a, b;
  leaf->Flags.Local.push_back(TextFlag("alpha", &a, true));
  leaf->Flags.Local.push_back(TextFlag("beta", &b, true));
  leaf->NoAuthRequired = true;
  EXPECT_EQ(dispatch::Code(leaf->Run({}, inv)), 1);
  EXPECT_TRUE(io->Error.String().starts_with(
      "ERROR: missing required flags: --alpha=VALUE, --beta=VALUE\n\nUsage: draxl thing --alpha=VALUE --beta=VALUE "
      "[Optional Flags]\n"))
      << io->Error.String();

  io->Error.Reset();
  EXPECT_EQ(dispatch::Code(leaf->Run({"--alpha=1", "--beta=2", "--json", "--markdown"}, inv)), 1);
  EXPECT_EQ(io->Error.String(), "ERROR: cannot set multiple output formats\n");
}

// A subcommand with no token fails under its group with "No authentication detected"; setting
// NoAuthRequired on the group alone lets the subcommand run and return 0.
TEST_F(ErrorMapping, GroupWithoutTokenCoversItsSubcommands) {
  auto sub = NewCommand("thing", "", "");
  sub->RunF = leaf->RunF;
  auto group = NewGroup("profile", "", "", {sub});
  root->AddChild(group);
  EXPECT_EQ(dispatch::Code(sub->Run({}, inv)), dispatch::Code(ExitStatus::Failure));
  EXPECT_NE(io->Error.String().find("No authentication detected"), std::string::npos) << io->Error.String();

  io->Error.Reset();
  group->NoAuthRequired = true;
  EXPECT_EQ(dispatch::Code(sub->Run({}, inv)), 0) << io->Error.String();
}

}  // namespace
}  // namespace draxl::cmd
