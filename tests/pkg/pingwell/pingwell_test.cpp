// The version check, the update notice and the banner as users see them,
// against a local HTTPS stand-in of the version service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "draxl_runner.h"
#include "version_service.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;

// Removes PINGWELL_DISABLE so the check can run, points the binary at the service's URL, and hands
// it the service's certificate through SSL_CERT_FILE so the HTTPS connection can be verified.
void useService(Draxl& d, const VersionService& svc) {
  d.UnsetEnv("PINGWELL_DISABLE");
  d.SetEnv("DRAXL_PINGWELL_URL", svc.URL());
  d.SetEnv("SSL_CERT_FILE", svc.CertFile());
}

// The banner's help text as printed to standard error after the version line; the banner tests
// compare it byte for byte, so it must change with the version.
const char* kHint =
    "Get started by running draxl auth login\n"
    "to authenticate with your user account or run draxl --help for usage\n"
    "information. Release notes for this version are available at\n"
    "https://github.com/zarnvorlent/draxl/releases/tag/v0.4.0-beta\n\n";

// PINGWELL_DISABLE is set after useService, which removed it, so it is in force for this run. The
// version still goes to standard error. No request is made, and neither the cache file nor the
// signature file is created.
TEST(Pingwell, DisabledVersionMakesNoRequest) {
  VersionService svc;
  Draxl d;
  useService(d, svc);
  d.SetEnv("PINGWELL_DISABLE", "1");
  auto r = d.Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "v0.4.0-beta\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(svc.Requests().empty());
  EXPECT_FALSE(fs::exists(d.ConfigDir() / "pingwell_cache"));
  EXPECT_FALSE(fs::exists(d.ConfigDir() / "pingwell_signature"));
}

// Each case gets a fresh service and a fresh Draxl, so no cache carries over between cases. The
// outdated-with-alert case shows the ESC byte dropped from the alert while the rest of the message
// stays. Error statuses and bodies that are not JSON print no notice but still count as one
// request, and the exit status stays 0.
TEST(Pingwell, NoticesAfterVersion) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string notice;
  } cases[] = {
      {"outdated", 200, R"({"current_version":"0.5.0","outdated":true})",
       "A new version of draxl is available: v0.5.0\n"},
      {"outdated with alert", 200,
       R"({"current_version":"0.5.0","outdated":true,"alerts":[{"id":1,"message":"fix \u001b[31mnow"}]})",
       "A new version of draxl is available: v0.5.0\n\nWARNING: There are alerts regarding your current version.\n"
       " - fix [31mnow\n"},
      // Template syntax in a message is text, not a template.
      {"alert only", 200, R"({"outdated":false,"alerts":[{"message":"see {{ Bold \"x\" }} {{"},{"message":"two"}]})",
       "\nWARNING: There are alerts regarding your current version.\n - see {{ Bold \"x\" }} {{\n - two\n"},
      {"up to date", 200, R"({"current_version":"0.4.0-beta","outdated":false})", ""},
      {"server error", 500, R"({"outdated":true})", ""},
      {"not JSON", 200, "<html>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionService svc;
    svc.Answer(c.status, c.body);
    Draxl d;
    useService(d, svc);
    auto r = d.Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "v0.4.0-beta\n" + c.notice);
    EXPECT_EQ(svc.Requests().size(), 1u);
    // --quiet silences the notices.
    if (c.status == 200 && !c.notice.empty()) {
      // Only checks that the update notice is absent under --quiet.
      auto q = d.Run({"--version", "--quiet"});
      EXPECT_EQ(q.err.find("available"), std::string::npos) << q.err;
    }
  }
}

// The second run is answered from the cache: still one request, and the same output.
TEST(Pingwell, CachedAnswerIsUsedUntilItExpires) {
  VersionService svc;
  svc.Answer(200, R"({"current_version":"0.5.0","outdated":true})");
  Draxl d;
  useService(d, svc);
  auto first = d.Run({"--version"});
  auto second = d.Run({"--version"});
  EXPECT_EQ(svc.Requests().size(), 1u);
  EXPECT_EQ(second.err, first.err);
  auto sig = d.ConfigDir() / "pingwell_signature";
  std::ifstream in(sig);
  std::string line;
  std::getline(in, line);
  // The first line of the signature file is sent as the signature query parameter, followed
  // directly by the version.
  EXPECT_NE(svc.Requests()[0].target.find("signature=" + line + "&version=v0.4.0-beta"), std::string::npos);

  // Backdating the cache file by 49 hours puts it past its expiry, so the next run asks the
  // service again.
  fs::last_write_time(d.ConfigDir() / "pingwell_cache", fs::file_time_type::clock::now() - std::chrono::hours(49));
  d.Run({"--version"});
  EXPECT_EQ(svc.Requests().size(), 2u);
}

// "~" in DRAXL_CONFIG_DIR is the home directory for the version check's
// files as for the profiles, and writing them leaves the folder's mode be.
TEST(Pingwell, TildeConfigDirectoryIsUnderHome) {
  // "~/cfg" must resolve under the home directory: every file lands in Home()/cfg, and nothing is
  // written into the empty working directory where a literal "~" folder would appear. The folder's
  // permission bits must end up as exactly owner read, write and execute.
  VersionService svc;
  svc.Answer(200, R"({"current_version":"0.4.0-beta","outdated":false})");
  Draxl d;
  useService(d, svc);
  d.SetEnv("DRAXL_CONFIG_DIR", "~/cfg");
  TempDir cwd;
  d.SetCwd(cwd.path());
  auto r = d.Run({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(svc.Requests().size(), 1u);
  auto cfg = d.Home() / "cfg";
  for (const char* f : {"pingwell_signature", "pingwell_cache", "active_profile.kdn"})
    EXPECT_TRUE(fs::exists(cfg / f)) << f;
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  EXPECT_EQ(fs::status(cfg).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Pingwell, SlowServiceIsDroppedAtTheTimeout) {
  VersionService svc;
  // The service delays its answer by 8000 ms.
  svc.Answer(200, R"({"current_version":"0.5.0","outdated":true})", std::chrono::milliseconds(8000));
  Draxl d;
  // A baseline run is timed before the service is configured, and its length is later subtracted,
  // so only the extra wait is measured.
  auto start = std::chrono::steady_clock::now();
  d.Run({"--version"});
  auto base = std::chrono::steady_clock::now() - start;
  useService(d, svc);
  // PINGWELL_TIMEOUT is in milliseconds here: with 1000 the run must finish less than 4 s above
  // the baseline, and because the answer arrives too late no notice is printed.
  d.SetEnv("PINGWELL_TIMEOUT", "1000");
  start = std::chrono::steady_clock::now();
  auto r = d.Run({"--version"});
  EXPECT_LT(std::chrono::steady_clock::now() - start - base, std::chrono::milliseconds(4000));
  EXPECT_EQ(r.err, "v0.4.0-beta\n");
}

// Run without a terminal, both with no arguments and with --json, the banner still goes to
// standard error and standard output stays empty. The banner is the version, the hint and the
// alert. Each pass uses a fresh Draxl with the same service.
TEST(Pingwell, BannerWithoutTerminal) {
  VersionService svc;
  svc.Answer(200, R"({"outdated":false,"alerts":[{"message":"heads up"}]})");
  for (auto args : {std::vector<std::string>{}, {"--json"}}) {
    Draxl d;
    useService(d, svc);
    auto r = d.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("v0.4.0-beta\n") + kHint +
                         "\nWARNING: There are alerts regarding your current version.\n - heads up\n");
  }
}

// On a colour terminal the banner starts with the gradient logo.
TEST(Pingwell, BannerLogoOnTerminal) {
  Draxl d;
  // PATH is narrowed so the program is found in the system directories. TERM and COLORTERM ask for
  // 24-bit colour.
  d.SetEnv("PATH", "/usr/bin:/bin");
  d.SetEnv("TERM", "xterm-256color");
  d.SetEnv("COLORTERM", "truecolor");
  // script runs the binary under a pseudo-terminal, so the program sees a terminal; what it prints
  // arrives in r.out.
  auto r = RunProgram({"/usr/bin/script", "-qec", Draxl::BinaryPath(), "/dev/null"}, d.Env(), "",
                      std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err;
  // The terminal turns each newline into CR LF, so carriage returns are removed before splitting.
  std::string out;
  for (char c : r.out)
    if (c != '\r') out += c;
  std::vector<std::string> lines;
  // Splits on '\n'; text after the last newline still becomes a line.
  for (std::size_t pos = 0; pos < out.size();) {
    auto nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_GE(lines.size(), 8u) << out;
  // Removes each escape sequence from ESC up to and including the next 'm', which assumes every
  // sequence is an SGR colour sequence.
  auto strip = [](const std::string& s) {
    std::string t;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x1b') {
        while (i < s.size() && s[i] != 'm') ++i;
        continue;
      }
      t += s[i];
    }
    return t;
  };
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so each multi-byte drawing
  // character counts once.
  auto columns = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // The first six lines are the logo: a two-space indent and 49 visible characters, each preceded
  // by its own 24-bit foreground sequence, so there are 49 sequences per line.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lines[i].starts_with("  \x1b[38;2;")) << lines[i];
    EXPECT_EQ(columns(strip(lines[i])), 2u + 49u);
    // Every character has its own colour.
    std::size_t sequences = 0;
    for (std::size_t p = lines[i].find("\x1b[38;2;"); p != std::string::npos; p = lines[i].find("\x1b[38;2;", p + 1))
      ++sequences;
    EXPECT_EQ(sequences, 49u);
  }
  EXPECT_TRUE(lines[0].starts_with("  \x1b[38;2;182;1;200m")) << "magenta at the top left";
  // The last logo line ends with its final character in its own colour, followed by the SGR reset
  // to the default foreground.
  EXPECT_TRUE(lines[5].ends_with("\x1b[38;2;1;197;185m\xe2\x95\x9d\x1b[39m")) << "teal at the bottom right";
  // After the logo comes the version, indented by two spaces, then an empty line.
  EXPECT_EQ(strip(lines[6]), "  v0.4.0-beta");
  EXPECT_EQ(lines[7], "");
}

}  // namespace
}  // namespace draxl::testing
