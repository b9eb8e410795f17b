// The profiles commands through the built binary: every check runs before
// the first change, and a change that fails half-way leaves the previous set
// of files.
#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "files.h"

namespace draxl::testing {
namespace {

// Error messages are wrapped to the terminal width; this joins the lines.
std::string unwrapped(std::string s) {
  // Stops before the last character, so a trailing newline stays and the expected texts ending in
  // "\n" can still match.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '\n') s[i] = ' ';
  return s;
}

class ProfilesCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(d.Run({}).status, 0); }
  std::filesystem::path file(const std::string& name) const { return d.ConfigDir() / "profiles" / (name + ".kdn"); }
  // Holds the active profile's name as a single line: name = "...".
  std::filesystem::path activeFile() const { return d.ConfigDir() / "active_profile.kdn"; }
  std::string active() const { return ReadFile(activeFile()); }
  // Writes a minimal profile holding its name and an empty default organization, plus any extra
  // lines.
  void create(const std::string& name, const std::string& extra = "") const {
    WriteFile(file(name), "name = \"" + name + "\"\ndefault_organization = \"\"\n" + extra);
  }
  // Every regular file under the configuration directory, including any leftover temporary file,
  // so a command that changed anything fails the comparison.
  std::map<std::string, std::string> files() const { return snapshot(d.ConfigDir()); }
  // Puts "profile profiles" in front, so tests pass only the subcommand.
  RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"profile", "profiles"});
    return d.Run(args);
  }
  Draxl d;
};

// create activates the new profile unless --no-activate is given; without --hostname the profile
// gets app.zarnvorlent.io.
TEST_F(ProfilesCommands, CreateActivatesUnlessAsked) {
  auto dry = run({"create", "prod", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "DRY RUN: would create profile \"prod\" for app.zarnvorlent.io\nDRY RUN: would activate profile \"prod\"\n");
  EXPECT_FALSE(std::filesystem::exists(file("prod")));

  auto r = run({"create", "prod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "✓ Profile \"prod\" created for app.zarnvorlent.io.\n"
            "✓ Profile \"prod\" activated.\n"
            "\nTo authenticate the newly created profile, run:\n\n  $ draxl auth login\n\n");
  EXPECT_EQ(active(), "name = \"prod\"\n");
  EXPECT_EQ(ModeOf(file("prod")), 0600u);
  EXPECT_EQ(ReadFile(file("prod")),
            "name                 = \"prod\"\n"
            "default_organization = \"\"\n"
            "hostname             = \"app.zarnvorlent.io\"\n"
            "token                = \"\"\n");

  // --hostname is normalized as profile set does it: scheme and path dropped, host lower-cased.
  auto quiet = run({"create", "eu", "--no-activate", "--hostname", "https://App.EU.Example.com/x"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("activated"), std::string::npos);
  EXPECT_EQ(active(), "name = \"prod\"\n");
  EXPECT_NE(ReadFile(file("eu")).find("hostname             = \"app.eu.example.com\"\n"), std::string::npos);
}

// Each refused create must leave all files exactly as they were.
TEST_F(ProfilesCommands, CreateRefusalsWriteNothing) {
  create("prod");
  const auto before = files();
  // An empty err checks only the status and the files; the name cases a-b, ../escape and 65
  // characters break the naming rule.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "prod"}, "ERROR: profile with name \"prod\" already exists\n"},
      {{"create", "1prod"},
       "ERROR: profile name may only include a-z, A-Z, 0-9, or '_', must start with a letter, and can be no longer "
       "than 64 characters\n"},
      {{"create", "a-b"}, ""},
      {{"create", "../escape"}, ""},
      {{"create", std::string(65, 'a')}, ""},
      {{"create", "ok", "--hostname", "bad host!"},
       "ERROR: invalid hostname \"bad host!\": must be a valid hostname (with optional port)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(files(), before);
  }
  // 64 characters is accepted; 65 was refused above.
  EXPECT_EQ(run({"create", std::string(64, 'a'), "--no-activate"}).status, 0);
}

// delete checks every name before removing anything: one missing name, or the active profile among
// them, refuses the whole command, even with --dry-run.
TEST_F(ProfilesCommands, DeleteChecksEveryNameFirst) {
  create("a");
  create("c");
  const auto before = files();
  // a exists and b does not; a must still be present afterwards.
  auto missing = run({"delete", "a", "b"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "ERROR: profile \"b\" does not exist\n");
  EXPECT_EQ(files(), before);

  for (bool dry : {false, true}) {
    std::vector<std::string> args{"delete", "a", "default"};
    if (dry) args.push_back("--dry-run");
    auto act = run(args);
    EXPECT_EQ(act.status, 1);
    EXPECT_NE(act.err.find("ERROR: profile \"default\" is the active profile and may not be deleted. Use draxl profile "
                           "profiles activate to change the active"),
              std::string::npos)
        << act.err;
    EXPECT_EQ(files(), before);
  }

  auto dry = run({"delete", "a", "c", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would delete profile \"a\"\nDRY RUN: would delete profile \"c\"\n");
  EXPECT_EQ(files(), before);

  // A name given twice is deleted and reported only once.
  auto r = run({"delete", "a", "c", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Profile \"a\" deleted.\n✓ Profile \"c\" deleted.\n");
  EXPECT_FALSE(std::filesystem::exists(file("a")));
  EXPECT_FALSE(std::filesystem::exists(file("c")));
  EXPECT_TRUE(std::filesystem::exists(file("default")));
}

// Deleting several profiles is all or nothing: when one file cannot be removed, the others are
// kept too.
TEST_F(ProfilesCommands, DeleteFailingHalfWayKeepsEveryProfile) {
  create("a");
  create("b");
  create("c");
  const auto before = files();
  // The immutable flag keeps b's file from being removed or renamed, so the delete fails at b.
  Immutable stuck(file("b"));
  // Setting the flag needs privileges and file system support; without them the test is skipped.
  if (!stuck.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  auto r = run({"delete", "a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: failed to delete profile \"b\": ")) << r.err;
  // a, named before b, must be back as well.
  EXPECT_EQ(files(), before);
  // Nothing is left over beside the profiles either.
  for (const auto& e : std::filesystem::directory_iterator(d.ConfigDir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  // list must still load every profile afterwards.
  EXPECT_EQ(run({"list"}).status, 0);
}

// activate refuses the profile that is already active and a missing one. A dry run leaves
// active_profile.kdn unchanged.
TEST_F(ProfilesCommands, Activate) {
  create("prod");
  auto same = run({"activate", "default"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "ERROR: profile \"default\" is already the active profile\n");
  auto missing = run({"activate", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "ERROR: profile \"nope\" does not exist\n");
  auto dry = run({"activate", "prod", "--dry-run"});
  EXPECT_EQ(dry.err, "DRY RUN: would activate profile \"prod\"\n");
  EXPECT_EQ(active(), "name = \"default\"\n");
  auto r = run({"activate", "prod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Profile \"prod\" activated.\n");
  EXPECT_EQ(active(), "name = \"prod\"\n");
}

// Each refusal keeps the files unchanged; messages are joined before comparison because the long
// one can wrap.
TEST_F(ProfilesCommands, RenameChecks) {
  create("prod");
  create("stage");
  const auto before = files();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"rename", "prod", "--new_name", "prod"}, "ERROR: new name must be different from the existing name\n"},
      {{"rename", "prod", "--new_name", "9x"},
       "ERROR: invalid new name \"9x\": profile name may only include a-z, A-Z, 0-9, or '_', must start with a "
       "letter, and can be no longer than 64 characters\n"},
      {{"rename", "nope", "--new_name", "x"}, "ERROR: profile \"nope\" does not exist\n"},
      {{"rename", "prod", "--new_name", "stage"}, "ERROR: a profile with name \"stage\" already exists\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(unwrapped(r.err), c.err);
    EXPECT_EQ(files(), before);
  }
  // Renaming the active profile also activates the new name, as the second line of the dry run
  // shows.
  auto dry = run({"rename", "default", "--new_name", "main", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "DRY RUN: would rename profile \"default\" to \"main\"\nDRY RUN: would activate profile \"main\"\n");
  EXPECT_EQ(files(), before);
}

TEST_F(ProfilesCommands, RenameMovesTheActiveRecord) {
  WriteFile(file("default"), "name = \"default\"\ndefault_organization = \"\"\nhostname = \"h.example.com\"\n"
                             "token = \"stored\"\n");
  // As with set, the organization loaded from the environment ends up in the renamed file.
  d.SetEnv("DRAXL_ORGANIZATION", "env-org");
  auto r = run({"rename", "default", "--new_name", "main"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Profile \"default\" renamed to \"main\".\n✓ Profile \"main\" activated.\n");
  EXPECT_FALSE(std::filesystem::exists(file("default")));
  EXPECT_EQ(active(), "name = \"main\"\n");
  EXPECT_EQ(ModeOf(file("main")), 0600u);
  EXPECT_EQ(ReadFile(file("main")),
            "name                 = \"main\"\n"
            "default_organization = \"env-org\"\n"
            "hostname             = \"h.example.com\"\n"
            "token                = \"stored\"\n");

  // A token found in the environment is not copied into the file.
  create("other");
  // This value is set while other is renamed; it must not appear in second.kdn.
  d.SetEnv("DRAXL_TOKEN_other", "env-token");
  ASSERT_EQ(run({"rename", "other", "--new_name", "second"}).status, 0);
  // Renaming a profile that is not active leaves the active record alone.
  EXPECT_EQ(active(), "name = \"main\"\n");
  EXPECT_EQ(ReadFile(file("second")).find("env-token"), std::string::npos);
}

// rename writes the new file, updates the active record and removes the old file; when a later
// step fails, the earlier ones are undone.
TEST_F(ProfilesCommands, RenameFailingHalfWayKeepsTheOldSet) {
  create("prod");
  // prod is made active so the rename must also rewrite active_profile.kdn.
  ASSERT_EQ(run({"activate", "prod"}).status, 0);
  const auto before = files();
  {
    // The active record cannot be replaced: the new file is taken back.
    Immutable stuck(activeFile());
    if (!stuck.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
    auto r = run({"rename", "prod", "--new_name", "live"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("ERROR: failed to save active profile: ")) << r.err;
  }
  // live.kdn has been removed again and prod.kdn is unchanged.
  EXPECT_EQ(files(), before);
  {
    // The old file cannot be removed: the active record and the new file
    // are put back.
    Immutable stuck(file("prod"));
    // ASSERT instead of a skip, because the first block already showed that the flag can be set
    // here.
    ASSERT_TRUE(stuck.ok());
    auto r = run({"rename", "prod", "--new_name", "live"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("ERROR: failed to delete old profile: ")) << r.err;
  }
  EXPECT_EQ(files(), before);
  // The profiles still load after both failures.
  EXPECT_EQ(run({"list"}).status, 0);
}

// list sorts names in byte order, so Alpha comes before default. Columns are padded to their
// widest entry, and a stored token never appears.
TEST_F(ProfilesCommands, List) {
  create("zeta", "hostname = \"z.example.com\"\ntoken = \"zeta-secret\"\n");
  create("Alpha");
  auto r = run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Alpha has no hostname line and shows an empty column; default shows the host it was created
  // with.
  EXPECT_EQ(r.out,
            "Name      Hostname             Active   Default Organization\n"
            "Alpha                          false                        \n"
            "default   app.zarnvorlent.io   true                         \n"
            "zeta      z.example.com        false                        \n");

  auto json = run({"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.find("zeta-secret"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("Token"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"Hostname\": \"z.example.com\""), std::string::npos) << json.out;

  // A file holding only its name line makes list fail as a whole, with nothing on stdout.
  WriteFile(file("broken"), "name = \"broken\"\n");
  auto bad = run({"list"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ERROR: failed to load profile \"broken\": ")) << bad.err;
  EXPECT_EQ(bad.out, "");
}

// A write killed half-way leaves its temporary file, a delete killed
// half-way its staging folder with the profile's token, and a write in
// progress in another process has one: none of them is a profile, and the
// next write into the folder removes those older than a minute.
TEST_F(ProfilesCommands, LeftoversOfInterruptedWritesAreNoProfiles) {
  // Five minutes back is past the one-minute age after which leftovers are removed.
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  auto profiles = d.ConfigDir() / "profiles";
  // Temporary names are a dot, the profile's file name, ten characters, then .draxl-tmp.
  auto staleTemp = profiles / ".zeta.kdn.abcdefghij.draxl-tmp";
  auto youngTemp = profiles / ".yara.kdn.klmnopqrst.draxl-tmp";
  auto staging = d.ConfigDir() / ".deleting.abcdefghij.draxl-tmp";
  WriteFile(staleTemp, "name = \"zeta\"\ndefault_organization = \"\"\ntoken = \"zeta-secret\"\n");
  WriteFile(youngTemp, "name = \"yara\"\n");
  WriteFile(staging / "gone.kdn", "name = \"gone\"\ndefault_organization = \"\"\ntoken = \"gone-secret\"\n");
  // Only staleTemp and staging are aged; youngTemp keeps the current time and must survive.
  std::filesystem::last_write_time(staleTemp, old);
  std::filesystem::last_write_time(staging, old);

  // None of zeta, yara or gone counts as a profile; only default is listed.
  auto list = run({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "Name      Hostname             Active   Default Organization\n"
            "default   app.zarnvorlent.io   true                         \n");

  // Each writing subcommand must succeed even with the leftovers present.
  for (std::vector<std::string> args : {std::vector<std::string>{"create", "p1"}, {"activate", "default"},
                                        {"rename", "p1", "--new_name=p2"}, {"delete", "p2"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  // The stale temp file and the staging folder, token included, are gone after the writes.
  EXPECT_FALSE(std::filesystem::exists(staleTemp));
  EXPECT_FALSE(std::filesystem::exists(staging));
  // The recent temp file stays, since it may belong to a write still in progress.
  EXPECT_TRUE(std::filesystem::exists(youngTemp));
  EXPECT_EQ(run({"list"}).status, 0);
}

}  // namespace
}  // namespace draxl::testing
