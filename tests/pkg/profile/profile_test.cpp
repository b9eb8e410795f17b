/*
 * Covers the profile package from input checks to disk. Hostnames are normalized against a table
 * of accepted and rejected forms. Profile names and file names are checked against their rules,
 * and property listing and shell completion are tested. The loader writes, lists, loads and
 * deletes profile files under a private config directory. Further tests check how stray files, a
 * name mismatch and a damaged file are reported, and how the active-profile record and the device
 * id are created and read back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "draxl_runner.h"
#include "pkg/profile/profile.h"

namespace draxl::profile {
namespace {

using draxl::testing::ModeOf;
using draxl::testing::ReadFile;
using draxl::testing::TempDir;
using draxl::testing::WriteFile;

// The table shows IPv6 bracketed and lowercased in compressed form, IPv4-mapped addresses reduced
// to IPv4, and URLs stripped to host and port. Unicode names are turned into punycode. A bare name
// is lowercased while one with a port keeps its case, and a non-ASCII name with a port is
// rejected.
TEST(NormalizeHostname, Table) {
  struct Case {
    std::string in, want;  // want empty: an error
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1:8080", "10.0.0.1:8080"},
      {"::1", "[::1]"},
      {"[::1]", "[::1]"},
      {"[::1]:8443", "[::1]:8443"},
      {"[2001:DB8:0:0:0:0:0:1]:443", "[2001:db8::1]:443"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"[::ffff:192.0.2.1]:80", "192.0.2.1:80"},
      {"app.example.io", "app.example.io"},
      {"App.Example.IO", "app.example.io"},
      {"https://App.Example.IO/some/path?q=1", "app.example.io"},
      {"https://user@example.io:8443/x", "example.io:8443"},
      {"Example.IO:8443", "Example.IO:8443"},
      {"bücher.example", "xn--bcher-kva.example"},
      {"BÜCHER.example", "xn--bcher-kva.example"},
      {"münchen.de:8080", ""},
      {"ex ample.io", ""},
      {"example!.io", ""},
      {"https://ex ample.io", ""},
      {"host_name.io", ""},
      {"%zz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = NormalizeHostname(c.in);
    if (c.want.empty()) {
      // The streamed *r is only evaluated when the assertion fails, that is when r holds a value.
      ASSERT_FALSE(r) << *r;
      EXPECT_TRUE(r.error().Text().starts_with("invalid hostname \"")) << r.error().Text();
      EXPECT_TRUE(r.error().Text().ends_with("\": must be a valid hostname (with optional port)"));
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
  // The full message quotes the input exactly as given, URL scheme included.
  EXPECT_EQ(NormalizeHostname("https://ex ample.io").error().Text(),
            "invalid hostname \"https://ex ample.io\": must be a valid hostname (with optional port)");
}

TEST(Profile, NamesPropertiesAndCompletion) {
  // The cases put the length limit at 64 characters, with 65 rejected. A leading digit, a dash, an
  // empty name and a path are all refused.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"a", true},  {"A_1", true}, {std::string(64, 'x'), true}, {"1a", false},
               {"a-b", false}, {"", false},  {std::string(65, 'x'), false}, {"../x", false}};
  for (const auto& c : cases) {
    Profile p;
    p.Name = c.name;
    auto st = p.Validate();
    EXPECT_EQ(bool(st), c.valid) << c.name;
    if (!st) {
      EXPECT_TRUE(st.error().Is(ErrInvalidProfileName));
    }
  }
  EXPECT_EQ(PropertyNames(),
            (std::vector<std::string>{"name", "default_organization", "no_color", "hostname", "token", "telemetry"}));
  Profile p;
  // A known property completes to its values and later words are ignored. A single unknown word
  // completes to the property names other than name. Two unknown words, or none, give nothing.
  EXPECT_EQ(p.Predict({"no_color"}), (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(p.Predict({"telemetry", "x"}), (std::vector<std::string>{"true", "false", "disabled", "log"}));
  EXPECT_EQ(p.Predict({"x"}),
            (std::vector<std::string>{"default_organization", "no_color", "hostname", "token", "telemetry"}));
  EXPECT_TRUE(p.Predict({"x", "y"}).empty());
  EXPECT_TRUE(p.Predict({}).empty());

  // Rejected names include path parts, an embedded NUL, a drive-letter prefix and reserved device
  // names in either case and with an extension. Longer names that merely start with one, like
  // console, pass.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "C:x",
                                                          "con", "NUL.kdn", "lpt1"})
    EXPECT_FALSE(CheckFileName(bad)) << bad;
  for (std::string ok : {"default", "a.b", "console", "openapi.json"}) {
    EXPECT_TRUE(CheckFileName(ok)) << ok;
  }
}

TEST(Profile, WriteLoadRoundTripKeepsPrivateModes) {
  TempDir tmp;
  auto l = Loader::NewLoaderAt((tmp.path() / "cfg").string());
  ASSERT_TRUE(l) << l.error().Text();
  // NewLoaderAt creates both the config and profiles directories with owner-only mode 0700.
  EXPECT_EQ(ModeOf(tmp.path() / "cfg"), 0700u);
  EXPECT_EQ(ModeOf(tmp.path() / "cfg" / "profiles"), 0700u);

  Profile p;
  p.Name = "prod";
  p.DefaultOrganization = "acme";
  p.NoColor = true;
  p.Hostname = "vorlent.example.com";
  // The quote, newline and ${x} check that the token survives encoding and decoding unchanged.
  p.Token = "tok\"en\n${x}";
  p.Telemetry = "log";
  p.dir = l->ProfilesDir();
  // With umask 0 during the write, the 0600 result must come from the code itself, not from the
  // process mask.
  mode_t old = ::umask(0);
  auto w1 = p.Write();
  ::umask(old);
  ASSERT_TRUE(w1) << w1.error().Text();
  auto file = tmp.path() / "cfg" / "profiles" / "prod.kdn";
  EXPECT_EQ(ModeOf(file), 0600u);
  ::chmod(file.c_str(), 0644);
  p.DefaultOrganization = "other";
  ASSERT_TRUE(p.Write());
  EXPECT_EQ(ModeOf(file), 0600u) << "a rewrite makes the file private again";

  auto back = l->LoadProfile(context::Context::Background(), "prod");
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Name, "prod");
  EXPECT_EQ(back->DefaultOrganization, "other");
  EXPECT_EQ(back->NoColor, true);
  EXPECT_EQ(back->Hostname, "vorlent.example.com");
  EXPECT_EQ(back->Token, p.Token);
  EXPECT_EQ(back->Telemetry, "log");
  // Loading fills hostCacheDir as a caches directory beside profiles under the loader root.
  EXPECT_EQ(back->hostCacheDir, (tmp.path() / "cfg" / "caches").string());

  // String aligns every key to one column and masks the token.
  EXPECT_EQ(p.String(),
            "name                 = \"prod\"\n"
            "default_organization = \"other\"\n"
            "no_color             = true\n"
            "hostname             = \"vorlent.example.com\"\n"
            "token                = \"(sensitive)\"\n"
            "telemetry            = \"log\"");
  EXPECT_EQ(p.String().find("tok\\\"en"), std::string::npos);
  Profile bare;
  bare.Name = "x";
  // Even an empty token prints as (sensitive).
  EXPECT_NE(bare.String().find("token                = \"(sensitive)\""), std::string::npos);
  // The JSON of a bare profile holds only Name and DefaultOrganization.
  EXPECT_EQ(bare.JSON(), R"({"Name":"x","DefaultOrganization":""})");

  // Only the profile files themselves are in the directory (no temporary files left).
  auto names = l->ListProfiles();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"prod"});

  ASSERT_TRUE(l->DeleteProfile("prod"));
  // A second delete and a load after deletion both report ErrNoProfileFilePresent.
  EXPECT_TRUE(l->DeleteProfile("prod").error().Is(ErrNoProfileFilePresent));
  EXPECT_TRUE(l->LoadProfile(context::Context::Background(), "prod").error().Is(ErrNoProfileFilePresent));
  // A name with a path part is reported as an invalid name, not as a missing file.
  EXPECT_TRUE(l->LoadProfile(context::Context::Background(), "../escape").error().Is(ErrInvalidProfileName));
}

TEST(Profile, ListingAndLoadingFailures) {
  TempDir tmp;
  auto l = Loader::NewLoaderAt(tmp.path().string());
  ASSERT_TRUE(l);
  auto dir = tmp.path() / "profiles";
  WriteFile(dir / "b.kdn", "name = \"b\"\ndefault_organization = \"\"\n");
  WriteFile(dir / "a.kdn", "name = \"a\"\ndefault_organization = \"\"\n");
  // Listing strips the .kdn suffix and sorts, even though b was written first.
  EXPECT_EQ(*l->ListProfiles(), (std::vector<std::string>{"a", "b"}));

  WriteFile(dir / "Prod.kdn", "name = \"prod\"\ndefault_organization = \"\"\n");
  // The file name Prod and the name inside, prod, must match exactly, so loading fails even though
  // they differ only in case.
  auto mismatch = l->LoadProfile(context::Context::Background(), "Prod");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Text(),
            "profile path name does not match name in file. \"Prod\" versus \"prod\". Please rename file or name "
            "within the profile file to reconcile");

  const std::string damaged = "name = \"bad\"\ndefault_organization = \"x\n";
  WriteFile(dir / "bad.kdn", damaged);
  auto bad = l->LoadProfile(context::Context::Background(), "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("failed to decode profile: " + (dir / "bad.kdn").string() + ":2,", 0), 0u)
      << bad.error().Text();
  // A failed load leaves the damaged file as it was.
  EXPECT_EQ(ReadFile(dir / "bad.kdn"), damaged);

  std::filesystem::create_directory(dir / "sub");
  auto withDir = l->ListProfiles();
  // A subdirectory inside profiles also makes listing fail.
  ASSERT_FALSE(withDir);
  std::filesystem::remove(dir / "sub");
  WriteFile(dir / "notes.txt", "");
  auto withTxt = l->ListProfiles();
  ASSERT_FALSE(withTxt);
  EXPECT_EQ(withTxt.error().Text(),
            "unexpected non-kdn file \"notes.txt\" in profile \"" + tmp.path().string() +
                "\" directory. Please delete to recover");
}

TEST(Profile, ActiveRecordAndDeviceID) {
  TempDir tmp;
  auto l = Loader::NewLoaderAt(tmp.path().string());
  ASSERT_TRUE(l);
  // With no record file the error is ErrNoActiveProfileFilePresent; a record whose name is empty
  // gives ErrActiveProfileFileEmpty instead.
  EXPECT_TRUE(l->GetActiveProfile().error().Is(ErrNoActiveProfileFilePresent));
  WriteFile(tmp.path() / "active_profile.kdn", "name = \"\"\n");
  EXPECT_TRUE(l->GetActiveProfile().error().Is(ErrActiveProfileFileEmpty));
  // ActiveProfile takes the name and the directory to write into, and writes a single name line.
  ASSERT_TRUE((ActiveProfile{"prod", tmp.path().string()}).Write());
  EXPECT_EQ(ReadFile(tmp.path() / "active_profile.kdn"), "name = \"prod\"\n");
  EXPECT_EQ(l->GetActiveProfile()->Name, "prod");

  auto id = l->GetDeviceID(context::Context::Background());
  // A 36-character id with '4' at index 14 has the shape of a version 4 UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  // The second call returns the stored id rather than making a new one.
  EXPECT_EQ(l->GetDeviceID(context::Context::Background()), id);
  EXPECT_EQ(ModeOf(tmp.path() / "device_id"), 0600u);
  WriteFile(tmp.path() / "device_id", "kept-as-is\n");
  // An existing device_id file is returned verbatim, trailing newline included, without any format
  // check.
  EXPECT_EQ(l->GetDeviceID(context::Context::Background()), "kept-as-is\n");
}

}  // namespace
}  // namespace draxl::profile
