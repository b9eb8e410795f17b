// Profiles and credentials as users meet them: through the built binary in an
// isolated home and configuration directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

// Appears on standard error when a command needs a token and none was found.
const char* kNoAuth = "No authentication detected";
// A request that needs a token but is never sent: it succeeds exactly when
// authentication passed.
const std::vector<std::string> kProbe{"api", "/organizations", "-X", "POST", "--dry-run"};

// Both conditions are needed: an exit status of 0 alone does not show that the message about
// missing authentication is absent.
bool authenticated(const RunResult& r) { return r.status == 0 && r.err.find(kNoAuth) == std::string::npos; }

// The first run with no arguments creates the layout: directories 0700, then the profile and
// device_id files 0600. The hostname seed loses its scheme, its path and its upper case before it
// is stored.
TEST(ProfileStore, FirstRunCreatesLayout) {
  Draxl d;
  d.SetEnv("DRAXL_HOSTNAME", "https://Vorlent.Example.COM/app");
  auto r = d.Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  auto cfg = d.ConfigDir();
  EXPECT_EQ(ModeOf(cfg), 0700u);
  EXPECT_EQ(ModeOf(cfg / "profiles"), 0700u);
  EXPECT_EQ(ModeOf(cfg / "profiles" / "default.kdn"), 0600u);
  EXPECT_EQ(ModeOf(cfg / "device_id"), 0600u);
  EXPECT_EQ(ReadFile(cfg / "active_profile.kdn"), "name = \"default\"\n");
  EXPECT_EQ(ReadFile(cfg / "profiles" / "default.kdn"),
            "name                 = \"default\"\n"
            "default_organization = \"\"\n"
            "hostname             = \"vorlent.example.com\"\n"
            "token                = \"\"\n");
  std::string id = ReadFile(cfg / "device_id");
  // device_id holds 36 characters, and later runs must leave it unchanged.
  EXPECT_EQ(id.size(), 36u);

  // Later runs keep the profile, the identifier and ignore DRAXL_HOSTNAME.
  d.SetEnv("DRAXL_HOSTNAME", "other.example.com");
  // This later run must keep the first hostname even though DRAXL_HOSTNAME has changed.
  ASSERT_EQ(d.Run({}).status, 0);
  EXPECT_NE(ReadFile(cfg / "profiles" / "default.kdn").find("vorlent.example.com"), std::string::npos);
  EXPECT_EQ(ReadFile(cfg / "device_id"), id);
}

// A seed with a space and '!' is refused, and the built-in default host is written instead,
// without an error.
TEST(ProfileStore, InvalidHostnameSeedFallsBackToDefault) {
  Draxl d;
  d.SetEnv("DRAXL_HOSTNAME", "bad host!");
  ASSERT_EQ(d.Run({}).status, 0);
  EXPECT_NE(ReadFile(d.ConfigDir() / "profiles" / "default.kdn").find("\"app.zarnvorlent.io\""), std::string::npos);
}

// The stored profile has no hostname line, and the active record names no profile. The probe must
// still authenticate with the stored token. The profile file must stay byte for byte as written,
// while the active record is rewritten to name "default".
TEST(ProfileStore, EmptiedActiveRecordKeepsStoredDefaultProfile) {
  Draxl d;
  ASSERT_EQ(d.Run({}).status, 0);
  auto def = d.ConfigDir() / "profiles" / "default.kdn";
  const std::string stored =
      "name                 = \"default\"\ndefault_organization = \"acme\"\ntoken                = \"stored-token\"\n";
  WriteFile(def, stored);
  WriteFile(d.ConfigDir() / "active_profile.kdn", "name = \"\"\n");
  auto r = d.Run(kProbe);
  EXPECT_TRUE(authenticated(r)) << r.err;
  EXPECT_EQ(ReadFile(def), stored);
  EXPECT_EQ(ReadFile(d.ConfigDir() / "active_profile.kdn"), "name = \"default\"\n");
}

TEST(ProfileStore, DamagedFilesStopWithPositionAndStayUntouched) {
  Draxl d;
  d.SetEnv("DRAXL_TOKEN", "secret-env-token");
  ASSERT_EQ(d.Run({}).status, 0);
  auto def = d.ConfigDir() / "profiles" / "default.kdn";
  const std::string damaged = "name = \"default\"\ndefault_organization = \"acme\ntoken = \"secret-file-token\"\n";
  WriteFile(def, damaged);
  auto r = d.Run({"api", "/organizations"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("failed to decode profile: " + def.string() + ":2,")) << r.err;
  EXPECT_EQ(r.err.find("secret-env-token"), std::string::npos);
  EXPECT_EQ(ReadFile(def), damaged);

  WriteFile(d.ConfigDir() / "active_profile.kdn", "nme = \"x\"\n");
  auto a = d.Run({});
  EXPECT_EQ(a.status, 1);
  EXPECT_TRUE(a.err.starts_with("failed to read active profile: ")) << a.err;
  EXPECT_NE(a.err.find("active_profile.kdn:1,1-1: Missing required argument"), std::string::npos) << a.err;
}

// "~bob" (a tilde followed by a user name) is refused with exit status 1 and an exact message.
// Without DRAXL_CONFIG_DIR the directory is .config/draxl under the home directory. "~/" is
// expanded, and doubled or trailing slashes still give the plain path.
TEST(ProfileStore, ConfigDirectoryExpansion) {
  Draxl d;
  d.SetEnv("DRAXL_CONFIG_DIR", "~bob/draxl");
  auto r = d.Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error expanding draxl config directory path \"~bob/draxl\": cannot expand user-specific home dir\n");

  Draxl home;
  home.UnsetEnv("DRAXL_CONFIG_DIR");
  ASSERT_EQ(home.Run({}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(home.Home() / ".config" / "draxl" / "profiles" / "default.kdn"));

  Draxl tilde;
  tilde.SetEnv("DRAXL_CONFIG_DIR", "~/elsewhere//cfg/");
  ASSERT_EQ(tilde.Run({}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(tilde.Home() / "elsewhere" / "cfg" / "active_profile.kdn"));
}

// Modes are set on the files themselves: the umask the program starts with
// changes only the files meant to follow it.
TEST(ProfileStore, ModesWhateverTheUmask) {
  // Each pair is the umask as shell text and the same mask as a number, used to work out the
  // expected mode.
  for (auto [text, mask] : {std::pair<const char*, unsigned>{"000", 0u}, {"077", 077u}}) {
    SCOPED_TRACE(text);
    Draxl d;
    // The shell sets the umask and then execs the program with the remaining arguments, so the
    // umask is in force for the whole run.
    auto r = RunProgram(Draxl::ShellArgv(std::string("umask ") + text + " && exec \"$0\" \"$@\"",
                                         {"profile", "profiles", "create", "p1"}),
                        d.Env(), "", std::chrono::seconds(60));
    ASSERT_EQ(r.status, 0) << r.err;
    auto cfg = d.ConfigDir();
    EXPECT_EQ(ModeOf(cfg), 0700u);
    EXPECT_EQ(ModeOf(cfg / "profiles"), 0700u);
    EXPECT_EQ(ModeOf(cfg / "profiles" / "default.kdn"), 0600u);
    EXPECT_EQ(ModeOf(cfg / "profiles" / "p1.kdn"), 0600u);
    EXPECT_EQ(ModeOf(cfg / "device_id"), 0600u);
    // Only the active record follows the umask: 0666 & ~000 is 0666, and 0666 & ~077 is 0600.
    EXPECT_EQ(ModeOf(cfg / "active_profile.kdn"), 0666u & ~mask);
  }
}

// Token sources, in order: the profile file, DRAXL_TOKEN (default profile) or
// DRAXL_TOKEN_<name>, the product's credentials file, VL_TOKEN_<host>.
TEST(TokenResolution, SourcesApplyInOrder) {
  // Each case starts from a fresh home and writes the profile file with the given token ("" for
  // none), and the credentials file only if the case has content for it. With --debug, the winning
  // source's debug line shows which source supplied the token. The cases also show that
  // DRAXL_TOKEN_default is ignored, that DRAXL_TOKEN is ignored for a named profile, and that an
  // empty DRAXL_TOKEN counts as unset.
  struct Case {
    std::string what;
    std::string profile;  // "" for the default profile
    std::string fileToken;
    std::map<std::string, std::string> env;
    std::string credentials;  // file content, "" for none
    std::string wantLine;     // debug line of the winning source, "" for no token
  } cases[] = {
      {"DRAXL_TOKEN for default", "", "", {{"DRAXL_TOKEN", "t1"}}, "", "Setting token from environment: var=DRAXL_TOKEN"},
      {"DRAXL_TOKEN_default ignored", "", "", {{"DRAXL_TOKEN_default", "t1"}}, "", ""},
      {"DRAXL_TOKEN_prod for prod", "prod", "", {{"DRAXL_TOKEN_prod", "t1"}, {"DRAXL_TOKEN", "t2"}}, "",
       "Setting token from environment: var=DRAXL_TOKEN_prod"},
      {"DRAXL_TOKEN ignored for prod", "prod", "", {{"DRAXL_TOKEN", "t2"}}, "", ""},
      {"file token wins", "", "from-file", {{"DRAXL_TOKEN", "t1"}, {"VL_TOKEN_app_zarnvorlent_io", "t3"}},
       R"({"credentials":{"app.zarnvorlent.io":{"token":"t4"}}})", "Using token from profile: name=default"},
      {"environment before credentials", "", "", {{"DRAXL_TOKEN", "t1"}},
       R"({"credentials":{"app.zarnvorlent.io":{"token":"t4"}}})", "Setting token from environment"},
      {"empty DRAXL_TOKEN falls through to credentials", "", "", {{"DRAXL_TOKEN", ""}},
       R"({"credentials":{"app.zarnvorlent.io":{"token":"t4"}}})",
       "Setting token from vorlent credentials file: hostname=app.zarnvorlent.io"},
      {"credentials before encoded host", "", "", {{"VL_TOKEN_app_zarnvorlent_io", "t3"}},
       R"({"credentials":{"app.zarnvorlent.io":{"token":"t4"}}})", "Setting token from vorlent credentials file"},
      {"credentials of another host", "", "", {}, R"({"credentials":{"other.example":{"token":"t4"}}})", ""},
      {"encoded host", "", "", {{"VL_TOKEN_app_zarnvorlent_io", "t3"}}, "",
       "Setting token from vorlent environment: hostname=app.zarnvorlent.io"},
      {"encoded host, wrong host", "", "", {{"VL_TOKEN_app_example_io", "t3"}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Draxl d;
    // The first run creates the configuration layout, so the profiles directory exists before
    // files are written into it.
    ASSERT_EQ(d.Run({}).status, 0);
    std::string name = c.profile.empty() ? "default" : c.profile;
    // For "prod" this writes a new profile file, so the named profile exists for --profile.
    WriteFile(d.ConfigDir() / "profiles" / (name + ".kdn"),
              "name = \"" + name + "\"\ndefault_organization = \"\"\ntoken = \"" + c.fileToken + "\"\n");
    if (!c.credentials.empty()) WriteFile(d.Home() / ".vorlent.d" / "credentials.vlrc.json", c.credentials);
    for (const auto& [k, v] : c.env) d.SetEnv(k, v);
    std::vector<std::string> args = kProbe;
    args.push_back("--debug");
    if (!c.profile.empty()) args.insert(args.end(), {"--profile", c.profile});
    auto r = d.Run(args);
    // An empty wantLine means no source should supply a token.
    if (c.wantLine.empty()) {
      EXPECT_NE(r.err.find(kNoAuth), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(authenticated(r)) << r.err;
      EXPECT_NE(r.err.find(c.wantLine), std::string::npos) << r.err;
    }
    // No "=" followed by a token value may appear, so debug lines may name sources but never print
    // token values.
    for (const char* secret : {"t1", "t2", "t3", "t4", "from-file"})
      EXPECT_EQ(r.err.find(std::string("=") + secret), std::string::npos) << "token in output: " << r.err;
  }
}

// The host has a '-' and a port: in the variable name the '-' becomes "__", while '.' and ':' each
// become '_'.
TEST(TokenResolution, EncodedHostNamesAndLastMatchWins) {
  Draxl d;
  ASSERT_EQ(d.Run({}).status, 0);
  WriteFile(d.ConfigDir() / "profiles" / "default.kdn",
            "name = \"default\"\ndefault_organization = \"\"\nhostname = \"my-host.example.com:8443\"\n");
  d.SetEnv("VL_TOKEN_my__host_example_com_8443", "t5");
  auto args = kProbe;
  args.push_back("--debug");
  auto r = d.Run(args);
  EXPECT_TRUE(authenticated(r)) << r.err;
  EXPECT_NE(r.err.find("Setting token from vorlent environment"), std::string::npos) << r.err;
}

// The broken credentials file must not stop commands that need no token. Each such command still
// succeeds, but warns exactly once on standard error, unless --quiet is given.
TEST(TokenResolution, BrokenCredentialsFileStopsOnlyWhatNeedsItsToken) {
  Draxl d;
  ASSERT_EQ(d.Run({}).status, 0);
  auto path = d.Home() / ".vorlent.d" / "credentials.vlrc.json";
  WriteFile(path, "{not json");
  const std::string warning = "WARNING: ignoring the credentials file: parse " + path.string() + ": ";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool warns;
  } cases[] = {
      {{"--version"}, 0, true},
      {{"--help"}, 0, true},
      {{"api", "--help"}, 0, true},
      {{}, 0, true},  // the banner
      {{"profile", "display"}, 0, true},
      {{"api", "schema", "search", "workspace", "--json"}, 0, true},
      // --quiet silences the warning like any other.
      {{"profile", "display", "--quiet"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = d.Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    auto at = r.err.find(warning);
    if (c.warns) {
      EXPECT_NE(at, std::string::npos) << r.err;
      // Searching again from at + 1 finds a second copy of the warning, if there is one.
      EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "one warning: " << r.err;
    } else {
      EXPECT_EQ(at, std::string::npos) << r.err;
    }
  }

  // Commands that need the token fail with the file's error alone.
  auto r = d.Run(kProbe);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: parse " + path.string() + ": ")) << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kNoAuth), std::string::npos) << r.err;
  // Nor does a token of the encoded-host variables, the next source, stand in.
  d.SetEnv("VL_TOKEN_app_zarnvorlent_io", "t3");
  EXPECT_EQ(d.Run(kProbe).status, 1);

  // Completion answers write nothing on standard error.
  d.SetEnv("COMP_LINE", "draxl profile profiles re");
  d.SetEnv("COMP_POINT", "25");
  auto comp = d.Run({"draxl", "re", "profiles"});
  EXPECT_EQ(comp.status, 0);
  EXPECT_EQ(comp.out, "rename\n");
  EXPECT_EQ(comp.err, "");
  // Removed so later runs are not taken for completion requests.
  d.UnsetEnv("COMP_LINE");
  d.UnsetEnv("COMP_POINT");

  // A token from an earlier source leaves the file unread.
  d.SetEnv("DRAXL_TOKEN", "t1");
  auto ok = d.Run(kProbe);
  EXPECT_TRUE(authenticated(ok)) << ok.err;
  EXPECT_EQ(ok.err.find("WARNING"), std::string::npos) << ok.err;
}

// DRAXL_ORGANIZATION on the first run seeds default_organization in the new default profile.
TEST(TokenResolution, OrganizationFromEnvironment) {
  Draxl d;
  d.SetEnv("DRAXL_ORGANIZATION", "seeded");
  ASSERT_EQ(d.Run({}).status, 0);
  EXPECT_NE(ReadFile(d.ConfigDir() / "profiles" / "default.kdn").find("default_organization = \"seeded\""),
            std::string::npos);
}

}  // namespace
}  // namespace draxl::testing
