// The HTTP exchange the client's stages pass along: URLs, header lists,
// requests, responses and the round-tripper interface each stage implements.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::apiclient {

// An absolute or relative URL split into its parts. Path is decoded;
// RawPath keeps the escaped form when it differs from the plain encoding.
struct URL {
  std::string Scheme;    // lower case, without "://"
  std::string Host;      // host name without port, lower case
  std::string Port;      // empty when none was given
  std::string Path;      // decoded
  std::string RawPath;   // escaped form when Path alone cannot reproduce it
  std::string RawQuery;  // without "?"
  std::string Fragment;  // decoded, without "#"

  bool IsAbs() const { return !Scheme.empty(); }
  // The port, or the scheme's default ("443" for https, "80" for http).
  std::string EffectivePort() const;
  // "host" or "host:port" (IPv6 literals in brackets).
  std::string HostPort() const;
  // The escaped path: RawPath when set, otherwise Path with each segment escaped.
  std::string EscapedPath() const;
  // The whole URL as text.
  std::string String() const;
  // scheme, host and effective port all equal (scheme and host without regard to case).
  bool SameOrigin(const URL& other) const;
};

// Parses an absolute URL ("https://h:1/p?q#f") or a reference ("/p?q", "p").
errors::Result<URL> ParseURL(std::string_view text);
// Resolves a reference against a base URL (RFC 3986, as browsers do).
URL ResolveReference(const URL& base, const URL& ref);

// Percent-encodes one path segment ("/" and every reserved character escaped).
std::string EscapePathSegment(std::string_view s);
// Refuses what cannot stand as one path segment: "" and the dot segments
// "." and "..", which URL normalisation would merge with their neighbours.
errors::Status CheckPathSegment(std::string_view s);
// Percent-encodes a query key or value ("+" for space is not used; "%20" is).
std::string EscapeQuery(std::string_view s);
// Decodes %XX sequences; fails on a malformed escape.
errors::Result<std::string> Unescape(std::string_view s);

// An ordered, multi-valued header list with case-insensitive names.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> l) : h_(l) {}

  void Add(std::string name, std::string value) { h_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every value of `name` with one.
  void Set(const std::string& name, std::string value);
  void Del(const std::string& name);
  // The first value, or "" when absent.
  std::string Get(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
  bool Has(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return h_; }
  bool empty() const { return h_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> h_;
};

// Takes a response's body as it arrives, so that it is never held whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Asked when a response's first body bytes arrive: whether this answer's
  // body goes here. An answer whose body is not taken keeps it in Body, as
  // every answer does without a sink.
  virtual bool Takes(int status, const Headers& header) = 0;
  virtual void Write(std::string_view piece) = 0;
};

struct Request {
  std::string Method = "GET";
  URL Url;
  Headers Header;
  std::string Body;
  // Where the body of an answer goes instead of Response::Body, when it
  // takes it; none keeps every body.
  std::shared_ptr<BodySink> Sink;
  // Bounds every wait of the exchange (network, retry delays).
  context::Context Ctx = context::Context::Background();
};

struct Response {
  int StatusCode = 0;
  // The status line text, such as "200 OK".
  std::string Status;
  // The status line as received, such as "HTTP/1.1 200 OK" or "HTTP/2 200";
  // empty when the response did not come from the network.
  std::string StatusLine;
  Headers Header;
  std::string Body;
  // The body went to the request's sink; Body is empty.
  bool Streamed = false;
  std::size_t StreamedBytes = 0;
  // The request that produced this response (after redirects).
  std::shared_ptr<const Request> Req;
};

// One stage of the transport chain, or the network at the bottom.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // A response for any status, or an error for a failed exchange. Stages
  // above ErrorStage turn statuses of 400 and more into errors.
  virtual errors::Result<Response> RoundTrip(Request& req) = 0;
};

using RoundTripperPtr = std::shared_ptr<RoundTripper>;

// The bytes of a response's body, whether held or handed to a sink.
inline std::size_t BodySize(const Response& r) { return r.Streamed ? r.StreamedBytes : r.Body.size(); }

// Case-insensitive ASCII comparison.
bool EqualFold(std::string_view a, std::string_view b);

// "Mon, 02 Jan 2006 15:04:05 GMT" and back (RFC 1123 with a zone abbreviation).
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view s);

}  // namespace draxl::apiclient
