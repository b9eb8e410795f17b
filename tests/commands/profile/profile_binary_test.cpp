// The profile commands through the built binary on a temporary
// configuration directory: property names and values, dry runs, what is
// written to the profile file and what is never shown.
#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "files.h"

namespace draxl::testing {
namespace {

// Fixture whose SetUp runs the binary once with no arguments. The tests rely on that run leaving
// profiles/default.kdn, which some of them read before writing anything.
class ProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(d.Run({}).status, 0); }
  // Path of a profile's file: profiles/<name>.kdn under the runner's configuration directory.
  std::filesystem::path file(const std::string& name = "default") const {
    return d.ConfigDir() / "profiles" / (name + ".kdn");
  }
  // Replaces a profile file wholesale, so a test starts from exact content.
  void write(const std::string& text, const std::string& name = "default") const { WriteFile(file(name), text); }
  Draxl d;
};

// Unknown names fail with status 1, empty stdout and an unchanged file. A close misspelling gets a
// suggestion, a distant one such as zzzzzzzzzzzz gets none, and name is sent to the rename command
// for both set and unset.
TEST_F(ProfileCommands, PropertyNamesAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"profile", "set", "hostnme", "example.com"},
       "ERROR: property with name \"hostnme\" does not exist; did you mean to type one of the following "
       "properties:\n\n  hostname\n"},
      {{"profile", "get", "Telemetri"},
       "ERROR: property with name \"Telemetri\" does not exist; did you mean to type one of the following "
       "properties:\n\n  telemetry\n"},
      {{"profile", "unset", "zzzzzzzzzzzz"}, "ERROR: property with name \"zzzzzzzzzzzz\" does not exist\n"},
      {{"profile", "set", "name", "other"}, "ERROR: to update a profile name use draxl profile profiles rename\n"},
      {{"profile", "unset", "name"}, "ERROR: to update a profile name use draxl profile profiles rename\n"},
  };
  // Taken once before the loop and compared after it, so a write by any case fails the test.
  const std::string before = ReadFile(file());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadFile(file()), before);
}

// Bool texts decide the value: T, True and 1 give true, while 0 and the empty string give false;
// "yes" is refused and the file is left unchanged.
TEST_F(ProfileCommands, BooleanPropertyTakesBoolTexts) {
  const std::string before = ReadFile(file());
  auto bad = d.Run({"profile", "set", "no_color", "yes"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "ERROR: cannot parse 'no_color' as bool: parsing \"yes\": invalid syntax\n");
  EXPECT_EQ(ReadFile(file()), before);

  // A bool that was never set makes get fail instead of printing false.
  auto unset = d.Run({"profile", "get", "no_color"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err, "ERROR: property \"no_color\" is not set\n");

  struct Case {
    std::string text, want;
  } cases[] = {{"T", "true"}, {"0", "false"}, {"True", "true"}, {"", "false"}, {"1", "true"}};
  // The empty-text case shows that "" is accepted and stored as false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = d.Run({"profile", "set", "no_color", c.text});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "✓ Property \"no_color\" updated\n");
    // Keys are padded to the width of default_organization (20 characters) before " = ", so every
    // value starts in the same column.
    EXPECT_NE(ReadFile(file()).find("no_color             = " + c.want + "\n"), std::string::npos) << ReadFile(file());
    EXPECT_EQ(d.Run({"profile", "get", "no_color"}).out, c.want + "\n");
    // --json prints the bool bare, the same text as plain get.
    EXPECT_EQ(d.Run({"profile", "get", "no_color", "--json"}).out, c.want + "\n");
  }
}

// Setting hostname normalizes the value and clears both default_organization and token.
TEST_F(ProfileCommands, SettingHostnameClearsOrganizationAndToken) {
  write("name = \"default\"\ndefault_organization = \"acme\"\nhostname = \"old.example.com\"\ntoken = \"tok-1\"\n");
  const std::string before = ReadFile(file());

  auto dry = d.Run({"profile", "set", "hostname", "https://Vorlent.Example.COM/app/x", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "DRY RUN: would set profile property \"hostname\" to \"vorlent.example.com\"\n"
            "DRY RUN: would also clear default_organization and token for the active profile\n");
  EXPECT_EQ(ReadFile(file()), before);

  // A space or '!' in the host is refused before anything is written.
  auto bad = d.Run({"profile", "set", "hostname", "bad host!"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "ERROR: invalid hostname \"bad host!\": must be a valid hostname (with optional port)\n");
  EXPECT_EQ(ReadFile(file()), before);

  auto r = d.Run({"profile", "set", "hostname", "https://Vorlent.Example.COM/app/x"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "✓ Property \"hostname\" updated\n"
            "\nWARNING: Hostname changed to \"vorlent.example.com\". Default organization and token settings have "
            "been cleared.\n"
            "Please run draxl auth login to reconfigure your token for this hostname.\n\n"
            "It's also recommended to run draxl profile set default_organization ORGANIZATION to set a default "
            "organization.\n\n");
  // The file is rewritten in aligned form; the cleared values remain as empty strings rather than
  // being removed.
  EXPECT_EQ(ReadFile(file()),
            "name                 = \"default\"\n"
            "default_organization = \"\"\n"
            "hostname             = \"vorlent.example.com\"\n"
            "token                = \"\"\n");
  // After the write, only the owner can read the file (0600).
  EXPECT_EQ(ModeOf(file()), 0600u);

  // The same host again still clears both.
  write("name = \"default\"\ndefault_organization = \"acme\"\nhostname = \"vorlent.example.com\"\ntoken = \"t\"\n");
  ASSERT_EQ(d.Run({"profile", "set", "hostname", "vorlent.example.com"}).status, 0);
  EXPECT_NE(ReadFile(file()).find("default_organization = \"\"\n"), std::string::npos);
  EXPECT_NE(ReadFile(file()).find("token                = \"\"\n"), std::string::npos);
}

TEST_F(ProfileCommands, TokenIsNeverShownButGetReturnsTheStoredOne) {
  const std::string before = ReadFile(file());
  // Even a dry run masks the value as (sensitive).
  auto dry = d.Run({"profile", "set", "token", "sekrit-value-123", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would set profile property \"token\" to \"(sensitive)\"\n");
  EXPECT_EQ(ReadFile(file()), before);

  // Even with --debug, the value never reaches stderr.
  auto set = d.Run({"profile", "set", "token", "sekrit-value-123", "--debug"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err.find("sekrit-value-123"), std::string::npos) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_NE(ReadFile(file()).find("token                = \"sekrit-value-123\"\n"), std::string::npos);
  EXPECT_EQ(ModeOf(file()), 0600u);

  // Every display and list form must leave the value out, and none may carry a "Token" key.
  for (const auto& args : std::vector<std::vector<std::string>>{{"profile", "display"},
                                                                {"profile", "display", "--json"},
                                                                {"profile", "display", "--markdown"},
                                                                {"profile", "display", "--jq", "."},
                                                                {"profile", "profiles", "list"},
                                                                {"profile", "profiles", "list", "--json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = d.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("sekrit-value-123"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("sekrit-value-123"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\"Token\""), std::string::npos) << r.out;
  }

  // get reads the file, not the environment.
  EXPECT_EQ(d.Run({"profile", "get", "token"}).out, "sekrit-value-123\n");
  // After unset, the file holds an empty token, so get prints an empty line even with DRAXL_TOKEN
  // set in the environment.
  ASSERT_EQ(d.Run({"profile", "unset", "token"}).status, 0);
  d.SetEnv("DRAXL_TOKEN", "env-token");
  EXPECT_EQ(d.Run({"profile", "get", "token"}).out, "\n");
}

// display shows the file's values with the token masked; the DRAXL_TOKEN set here does not appear.
TEST_F(ProfileCommands, Display) {
  write("name = \"default\"\ndefault_organization = \"acme\"\nhostname = \"h.example.com\"\ntoken = \"tok\"\n"
        "telemetry = \"log\"\n");
  d.SetEnv("DRAXL_TOKEN", "env-token");
  auto plain = d.Run({"profile", "display"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "name                 = \"default\"\n"
            "default_organization = \"acme\"\n"
            "hostname             = \"h.example.com\"\n"
            "token                = \"(sensitive)\"\n"
            "telemetry            = \"log\"\n");

  // The JSON uses capitalized keys such as DefaultOrganization and leaves Token out entirely
  // rather than masking it.
  auto json = d.Run({"profile", "display", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"Name\": \"default\",\n  \"DefaultOrganization\": \"acme\",\n  \"Hostname\": \"h.example.com\",\n"
            "  \"Telemetry\": \"log\"\n}\n");

  auto md = d.Run({"profile", "display", "--markdown"});
  ASSERT_EQ(md.status, 0) << md.err;
  // Markdown labels default_organization as Organization.
  EXPECT_NE(md.out.find("| Organization | acme"), std::string::npos) << md.out;

  // Without a stored token the plain display still says "(sensitive)"; an
  // empty hostname shows empty, not the default host.
  write("name = \"default\"\ndefault_organization = \"\"\n");
  auto bare = d.Run({"profile", "display", "--markdown"});
  // A missing field must not be filled with the text <no value>.
  EXPECT_EQ(bare.out.find("<no value>"), std::string::npos) << bare.out;
  EXPECT_NE(d.Run({"profile", "display"}).out.find("token                = \"(sensitive)\""), std::string::npos);
  EXPECT_EQ(d.Run({"profile", "get", "hostname"}).out, "\n");
}

// unset removes telemetry and no_color from the file, while default_organization stays with an
// empty value.
TEST_F(ProfileCommands, UnsetAndDryRuns) {
  write("name = \"default\"\ndefault_organization = \"acme\"\nno_color = true\nhostname = \"h.example.com\"\n"
        "token = \"tok\"\ntelemetry = \"log\"\n");
  const std::string before = ReadFile(file());
  // Dry runs of unset and set only report on stderr; the comparison below shows the file
  // unchanged.
  auto dry = d.Run({"profile", "unset", "telemetry", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would unset profile property \"telemetry\"\n");
  auto drySet = d.Run({"profile", "set", "telemetry", "false", "--dry-run"});
  EXPECT_EQ(drySet.err, "DRY RUN: would set profile property \"telemetry\" to \"false\"\n");
  EXPECT_EQ(ReadFile(file()), before);

  auto r = d.Run({"profile", "unset", "telemetry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Property \"telemetry\" unset\n");
  ASSERT_EQ(d.Run({"profile", "unset", "default_organization"}).status, 0);
  ASSERT_EQ(d.Run({"profile", "unset", "no_color"}).status, 0);
  // The remaining four lines keep their order; no_color and telemetry are gone.
  EXPECT_EQ(ReadFile(file()),
            "name                 = \"default\"\n"
            "default_organization = \"\"\n"
            "hostname             = \"h.example.com\"\n"
            "token                = \"tok\"\n");
  EXPECT_EQ(d.Run({"profile", "get", "telemetry"}).err, "ERROR: property \"telemetry\" is not set\n");
  // default_organization therefore reads as an empty string instead of failing as not set.
  EXPECT_EQ(d.Run({"profile", "get", "default_organization", "--json"}).out, "\"\"\n");
}

// --profile sends the change to other.kdn and leaves default.kdn byte for byte unchanged.
TEST_F(ProfileCommands, ChangesGoToTheSelectedProfile) {
  write("name = \"other\"\ndefault_organization = \"\"\n", "other");
  const std::string def = ReadFile(file());
  // Set before the run, so that profile other is loaded with env-org.
  d.SetEnv("DRAXL_ORGANIZATION", "env-org");
  auto r = d.Run({"profile", "set", "telemetry", "log", "--profile", "other"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(file()), def);
  // The organization found in the environment at load time is written back.
  EXPECT_EQ(ReadFile(file("other")),
            "name                 = \"other\"\n"
            "default_organization = \"env-org\"\n"
            "hostname             = \"\"\n"
            "token                = \"\"\n"
            "telemetry            = \"log\"\n");
  // get reads the profile named by --profile as well.
  EXPECT_EQ(d.Run({"profile", "get", "telemetry", "--profile", "other"}).out, "log\n");
}

// The set help must list each property in an AVAILABLE PROPERTIES section, in this order.
TEST_F(ProfileCommands, HelpListsAvailableProperties) {
  auto r = d.Run({"profile", "set", "--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The help may be written to either stream; stderr is used when it is not empty, otherwise
  // stdout.
  const std::string& h = r.err.empty() ? r.out : r.err;
  auto at = h.find("AVAILABLE PROPERTIES");
  ASSERT_NE(at, std::string::npos) << h;
  std::string section = h.substr(at);
  std::size_t last = 0;
  for (const char* name : {"default_organization", "hostname", "no_color", "telemetry", "token"}) {
    // Requiring a two-space indent before the name and a four-space indent after it matches the
    // property entry itself, not a mention inside another property's description.
    auto p = section.find(std::string("\n  ") + name + "\n    ");
    EXPECT_NE(p, std::string::npos) << name << "\n" << section;
    // Strictly growing positions check the order of the five names.
    EXPECT_GT(p, last) << name;
    last = p;
  }
}

}  // namespace
}  // namespace draxl::testing
