// How one attempt of a request is shown under --verbose.
#include <gtest/gtest.h>

#include "lib/apiclient/errors.h"
#include "pkg/client/client.h"

namespace draxl::client {
namespace {

// Dereferences ParseURL's result without a check, so every literal passed here must be a URL that
// parses.
URL parse(const std::string& s) { return *apiclient::ParseURL(s); }

// The request line carries the method, the full address and the protocol word taken from the
// response's StatusLine; headers follow in insertion order, then a lone ">" before the body, and
// the response side ends with "<" and a blank line.
TEST(FormatExchange, RequestAndResponseWithSecretsMasked) {
  URL base = parse("https://vl.example:8443/api/v2");
  apiclient::Request req;
  req.Method = "POST";
  req.Url = parse("https://vl.example:8443/api/v2/organizations/acme/projects?page%5Bsize%5D=5");
  // Only the credential after the "Bearer" scheme word is masked, so the expected line reads
  // "Bearer ***".
  req.Header.Add("Authorization", "Bearer sekrit.token.value");
  req.Header.Add("Content-Type", "application/vnd.api+json");
  // Two body lines plus a terminal colour escape: the expected text prefixes each line with "> "
  // and drops the escape, leaving {"b":2}.
  req.Body = "{\"a\":1}\n{\"b\":\x1b[31m2}";
  Response resp;
  resp.StatusCode = 201;
  resp.Status = "201 Created";
  resp.StatusLine = "HTTP/2 201";
  resp.Header.Add("content-type", "application/vnd.api+json");
  // The escape sequence running up to the BEL byte is removed whole, so the header prints as plain
  // "abc".
  resp.Header.Add("x-request-id", "abc\x1b]0;title\x07");
  EXPECT_EQ(FormatExchange(req, resp, base),
            "> POST https://vl.example:8443/api/v2/organizations/acme/projects?page%5Bsize%5D=5 HTTP/2\n"
            "> Authorization: Bearer ***\n"
            "> Content-Type: application/vnd.api+json\n"
            ">\n"
            "> {\"a\":1}\n"
            "> {\"b\":2}\n"
            "< HTTP/2 201\n"
            "< content-type: application/vnd.api+json\n"
            "< x-request-id: abc\n"
            "<\n\n");
}

// An address keeps its query only when scheme, host, port and path all fall under the base;
// otherwise the query is cut from the request line and from any Location header alike.
TEST(FormatExchange, AddressesOutsideTheAPILoseTheirQuery) {
  URL base = parse("https://vl.example/api/v2");
  struct Case {
    std::string name, url, shown;
  };
  const std::vector<Case> cases = {
      {"the API keeps its query", "https://vl.example/api/v2/runs?filter=x", "https://vl.example/api/v2/runs?filter=x"},
      {"another host", "https://storage.example/obj/1?sig=S3CR3T", "https://storage.example/obj/1"},
      {"the same host outside the API", "https://vl.example/_archivist/v1/object/abc?sig=S3CR3T",
       "https://vl.example/_archivist/v1/object/abc"},
      {"another port", "https://vl.example:444/api/v2/runs?sig=S3CR3T", "https://vl.example:444/api/v2/runs"},
      {"a path that only begins like the base", "https://vl.example/api/v2x?sig=S3CR3T", "https://vl.example/api/v2x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apiclient::Request req;
    req.Url = parse(c.url);
    // A value with no scheme word is masked whole, so the expected line is "Authorization: ***"
    // with nothing before the mask.
    req.Header.Add("Authorization", "token-without-scheme");
    Response redirect;
    // Method is never set, yet the expected request line reads GET, with HTTP/1.1 taken from this
    // status line.
    redirect.StatusLine = "HTTP/1.1 307 Temporary Redirect";
    redirect.Header.Add("Location", c.url);
    auto text = FormatExchange(req, redirect, base);
    EXPECT_NE(text.find("> GET " + c.shown + " HTTP/1.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("< Location: " + c.shown + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> Authorization: ***\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos) << text;
    EXPECT_EQ(text.find("token-without-scheme"), std::string::npos) << text;
  }
  // A relative Location is judged against the request's address.
  apiclient::Request req;
  req.Url = parse("https://vl.example/api/v2/plans/p/json-output");
  Response redirect;
  redirect.StatusLine = "HTTP/1.1 302 Found";
  // Resolved against req.Url, this points at vl.example/_logs, outside /api/v2, so the query goes
  // while the header keeps its relative form.
  redirect.Header.Add("Location", "/_logs/p?sig=S3CR3T");
  auto text = FormatExchange(req, redirect, base);
  EXPECT_NE(text.find("< Location: /_logs/p\n"), std::string::npos) << text;
}

TEST(FormatExchange, FailedAttempt) {
  URL base = parse("https://vl.example/api/v2");
  apiclient::Request req;
  req.Url = parse("https://vl.example/api/v2/ping");
  errors::Result<Response> failed = std::unexpected(errors::Make<apiclient::NetworkError>("dial tcp", "refused"));
  // With no response there is no protocol suffix on the request line and no "<" block; the error's
  // text follows "* ".
  EXPECT_EQ(FormatExchange(req, failed, base), "> GET https://vl.example/api/v2/ping\n>\n* dial tcp: refused\n\n");
}

}  // namespace
}  // namespace draxl::client
