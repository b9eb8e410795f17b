// The version-service client against a local HTTPS stand-in: the request,
// the signature file, the cache file's exact layout and its expiry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/versioncheck/versioncheck.h"
#include "version_service.h"
#include "readwrite.h"

namespace draxl::versioncheck {
namespace {

namespace fs = std::filesystem;
using draxl::testing::ReadFile;
using draxl::testing::WriteFile;
using testing::TempDir;
using testing::VersionService;

// An answer that marks the version outdated with one alert; the tests check that its fields decode
// and that it is cached byte for byte.
const char* kOutdated =
    R"({"product":"draxl","current_version":"0.5.0","current_release_date":1700000000,"outdated":true,)"
    R"("alerts":[{"id":7,"date":1700000001,"message":"upgrade","url":"https://x","level":"warn"}]})";

// Builds the expected cache file: four fixed leading bytes, the version length as a 32-bit
// little-endian number, the version, then the body unchanged. For "v0.4.0-beta" the length is 11,
// written as bytes 11, 0, 0, 0.
std::string cacheFor(const std::string& version, const std::string& body) {
  std::string out("\x35\x77\x69\xFB", 4);
  std::uint32_t n = static_cast<std::uint32_t>(version.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i) & 0xff);
  return out + version + body;
}

class VersionCheck : public ::testing::Test {
 protected:
  // Clients trust only this service's certificate, and a disable or timeout setting left in the
  // environment would change what Check does.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", svc.CertFile().c_str(), 1);
    ::unsetenv("PINGWELL_DISABLE");
    ::unsetenv("PINGWELL_TIMEOUT");
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("PINGWELL_TIMEOUT");
  }
  // Both files sit under a cfg directory that does not exist yet, so the first Check has to create
  // it.
  CheckParams params() {
    CheckParams p;
    p.Product = "draxl";
    p.Version = "v0.4.0-beta";
    p.Arch = "amd64";
    p.OS = "linux";
    p.SignatureFile = (dir.path() / "cfg" / "pingwell_signature").string();
    p.CacheFile = (dir.path() / "cfg" / "pingwell_cache").string();
    p.ServiceURL = svc.URL();
    return p;
  }
  VersionService svc;
  TempDir dir;
};

TEST_F(VersionCheck, RequestSignatureAndCacheLayout) {
  svc.Answer(200, kOutdated);
  auto r = Check(context::Context::Background(), params());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->Outdated);
  EXPECT_EQ(r->CurrentVersion, "0.5.0");
  ASSERT_EQ(r->Alerts.size(), 1u);
  EXPECT_EQ(r->Alerts[0].ID, 7);
  EXPECT_EQ(r->Alerts[0].Message, "upgrade");

  auto sigText = ReadFile(params().SignatureFile);
  std::string sig = sigText.substr(0, sigText.find('\n'));
  // The first line is a 36-character UUID with hyphens at positions 8 and 23, followed by a blank
  // line and explanatory text.
  EXPECT_EQ(sig.size(), 36u);
  EXPECT_EQ(sig[8], '-');
  EXPECT_EQ(sig[23], '-');
  EXPECT_EQ(sigText.substr(36, 2), "\n\n");
  EXPECT_NE(sigText.find("randomly generated UUID"), std::string::npos);
  EXPECT_TRUE(sigText.ends_with("\n"));
  struct stat st {};
  ASSERT_EQ(::stat(params().SignatureFile.c_str(), &st), 0);
  // The mode must be 0644 less the process umask; the lambda reads the umask by setting it and
  // restoring it at once, and with umask 022 the result stays 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Query parameters come sorted by name: arch, os, signature, version.
  EXPECT_EQ(reqs[0].target, "/v1/check/draxl?arch=amd64&os=linux&signature=" + sig + "&version=v0.4.0-beta");
  EXPECT_EQ(reqs[0].accept, "application/json");
  EXPECT_FALSE(reqs[0].userAgent.empty());

  // Byte for byte: magic, little-endian length, version, the answer as received.
  EXPECT_EQ(ReadFile(params().CacheFile), cacheFor("v0.4.0-beta", kOutdated));

  // A fresh cache answers without a request; the signature stays.
  auto again = Check(context::Context::Background(), params());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->Outdated);
  // Still one request in total, so the second answer came from the cache.
  EXPECT_EQ(svc.Requests().size(), 1u);
  EXPECT_EQ(ReadFile(params().SignatureFile), sigText);
}

TEST_F(VersionCheck, ExistingSignatureIsReused) {
  fs::create_directories(dir.path() / "cfg");
  WriteFile(params().SignatureFile, "  my-signature  \n\nwhatever\n");
  ASSERT_TRUE(Check(context::Context::Background(), params()).has_value());
  // Only the first line, trimmed of spaces, becomes the signature, and the file is left exactly as
  // it was.
  EXPECT_NE(svc.Requests().at(0).target.find("signature=my-signature&"), std::string::npos);
  EXPECT_EQ(ReadFile(params().SignatureFile), "  my-signature  \n\nwhatever\n");
}

// A cache answers only when it is fresh, was written for the same version, has the expected
// leading bytes and holds a body that decodes; otherwise Check asks again and rewrites the cache
// with the new answer.
TEST_F(VersionCheck, CacheRefreshRules) {
  fs::create_directories(dir.path() / "cfg");
  svc.Answer(200, R"({"outdated":false})");
  struct Case {
    std::string name;
    std::string content;
    std::chrono::hours age;
    bool requested;
  } cases[] = {
      {"fresh, same version", cacheFor("v0.4.0-beta", kOutdated), std::chrono::hours(1), false},
      {"other version", cacheFor("v0.3.0", kOutdated), std::chrono::hours(1), true},
      {"stale", cacheFor("v0.4.0-beta", kOutdated), std::chrono::hours(49), true},
      {"undecodable answer", cacheFor("v0.4.0-beta", "{not json"), std::chrono::hours(1), true},
      {"other magic", "XXXXjunk", std::chrono::hours(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(params().CacheFile, c.content);
    // Backdating the modification time sets the cache age: 49 hours counts as stale, 1 hour as
    // fresh.
    fs::last_write_time(params().CacheFile, fs::file_time_type::clock::now() - c.age);
    auto before = svc.Requests().size();
    auto r = Check(context::Context::Background(), params());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(svc.Requests().size() - before, c.requested ? 1u : 0u);
    // The cached answer says outdated and the new one does not, so Outdated shows which source
    // Check used.
    EXPECT_EQ(r->Outdated, !c.requested);
    if (c.requested) EXPECT_EQ(ReadFile(params().CacheFile), cacheFor("v0.4.0-beta", R"({"outdated":false})"));
  }
}

// Each failure, whether a bad status, an undecodable or mistyped body, or a timeout, returns an
// error and writes no cache; only the signature file may remain in cfg.
TEST_F(VersionCheck, FailuresLeaveNoCache) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    std::string error;
  } cases[] = {
      {"non-200", 503, "{}", std::chrono::milliseconds(0), "Unknown status: 503"},
      {"bad JSON", 200, "{\"outdated\":", std::chrono::milliseconds(0), "decode"},
      {"wrong type", 200, "{\"outdated\":\"yes\"}", std::chrono::milliseconds(0), "decode"},
      {"slow", 200, "{}", std::chrono::milliseconds(6000), "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("PINGWELL_TIMEOUT", c.delay.count() ? "1000" : "20000", 1);
    fs::remove(params().CacheFile);
    svc.Answer(c.status, c.body, c.delay);
    auto start = std::chrono::steady_clock::now();
    auto r = Check(context::Context::Background(), params());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
    // The slow case delays 6000 ms against a timeout setting of 1000, so finishing within 4000 ms
    // shows that the timeout cut the request short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_FALSE(fs::exists(params().CacheFile));
  }
  for (const auto& e : fs::directory_iterator(dir.path() / "cfg"))
    EXPECT_TRUE(e.path().filename() == "pingwell_signature") << "left behind: " << e.path();
}

TEST_F(VersionCheck, DisabledAndUnsafeSettings) {
  ::setenv("PINGWELL_DISABLE", "1", 1);
  // With PINGWELL_DISABLE set, Check reports not outdated without any request and without creating
  // cfg.
  auto r = Check(context::Context::Background(), params());
  ::unsetenv("PINGWELL_DISABLE");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Outdated);
  EXPECT_TRUE(svc.Requests().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "cfg"));

  auto p = params();
  // A plain http URL is refused with a "must use https" error.
  p.ServiceURL = "http://127.0.0.1:1";
  auto plain = Check(context::Context::Background(), p);
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().Text().find("must use https"), std::string::npos);

  // A certificate nobody vouches for is refused.
  ::unsetenv("SSL_CERT_FILE");
  // Without SSL_CERT_FILE the self-signed certificate has nothing vouching for it, so the check
  // fails.
  auto untrusted = Check(context::Context::Background(), params());
  EXPECT_FALSE(untrusted.has_value());
}

}  // namespace
}  // namespace draxl::versioncheck
