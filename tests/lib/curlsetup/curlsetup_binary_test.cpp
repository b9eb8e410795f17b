// The one HTTP setup as users meet it, through the built binary against the
// stand-in: response size caps on the wire and once decompressed, and the
// trust roots from SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

using standin::Reply;

bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// `text` compressed with gzip (part of every Debian system).
std::string gzipped(const std::string& text) {
  TempDir dir;
  auto raw = dir.path() / "body";
  std::ofstream(raw, std::ios::binary) << text;
  std::string cmd = "gzip -c -9 '" + raw.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (p) EXPECT_EQ(::pclose(p), 0);
  return out;
}

// A JSON:API document of about `size` bytes.
std::string document(std::size_t size) {
  std::string doc = R"({"data":{"id":"ws-big","type":"workspaces","attributes":{"name":")";
  doc.append(size, 'a');
  doc += R"("}}})";
  return doc;
}

Reply octets(std::string body, bool gzip) {
  Reply r = Reply::Status(200, std::move(body));
  // A type the stand-in never compresses itself.
  r.contentType = "application/octet-stream";
  if (gzip) r.WithHeader("Content-Encoding", "gzip");
  return r;
}

class ResponseLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = StartStandin();
    ASSERT_TRUE(s);
    UseStandin(d, *s);
    // Lowers the 512 MiB default so the test sends little.
    d.SetEnv("DRAXL_TEST_RESPONSE_LIMIT", std::to_string(1 << 20));
  }
  std::unique_ptr<standin::Server> s;
  Draxl d;
};

TEST_F(ResponseLimitTest, BodiesPastTheCapFailWithTheLimitNamed) {
  struct Case {
    const char* name;
    Reply reply;
    const char* message;
  };
  std::string big = document(4 << 20);
  Case cases[] = {
      // 4 MiB inflated from a few KiB on the wire.
      {"gzip bomb", octets(gzipped(big), true), "decompressed response body exceeds the limit of 1 MiB"},
      {"plain body", octets(document(2 << 20), false), "response body exceeds the limit of 1 MiB"},
      {"slow plain body", octets(document(2 << 20), false).Trickle(4, std::chrono::milliseconds(10)),
       "response body exceeds the limit of 1 MiB"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->Script("GET", "/api/v2/workspaces/ws-big", {c.reply});
    auto r = d.Run({"api", "/workspaces/ws-big"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ResponseLimitTest, CompressedBodyWithinTheCapIsDecoded) {
  std::string doc = document(512 << 10);
  s->Script("GET", "/api/v2/workspaces/ws-big", {octets(gzipped(doc), true)});
  auto r = d.Run({"api", "/workspaces/ws-big", "--jq", ".data.attributes.name | length"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(512 << 10) + "\n");
}

TEST(TrustRootsTest, SSLCertFileDecidesWhomTheClientTrusts) {
  auto s = StartStandin();
  ASSERT_TRUE(s);
  Draxl d;
  UseStandin(d, *s);
  auto ok = d.Run({"api", "/organizations/acme"});
  EXPECT_EQ(ok.status, 0) << ok.err;

  // The system's roots do not know the stand-in's own CA.
  d.UnsetEnv("SSL_CERT_FILE");
  auto untrusted = d.Run({"api", "/organizations/acme"});
  EXPECT_EQ(untrusted.status, 4) << untrusted.err;
  EXPECT_TRUE(has(untrusted.err, "tls")) << untrusted.err;
}

}  // namespace
}  // namespace draxl::testing
