/*
 * Turns an apiclient Request into a curlsetup request, runs it on a Session kept for the
 * transport's lifetime, and builds the Response from what comes back. Header lines arrive through
 * onHeader into an Exchange. The Exchange resets on each status line, so only the final answer's
 * headers and reason remain. When the request has a Sink, the sink decides from status and headers
 * whether the body streams to it or is held. curlsetup failures become the context's error, a
 * plain error for oversized bodies, or a NetworkError named after the failing step.
 */
#include "lib/apiclient/transport.h"

#include <algorithm>

#include "lib/apiclient/errors.h"
#include "lib/curlsetup/curlsetup.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::apiclient {

namespace {

// Collects the response as header lines arrive. reason holds the reason phrase of the last status
// line, and is empty when the server sent none.
struct Exchange {
  Response resp;
  std::string reason;
};

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// "HTTP/1.1 404 Not Found" is split at its first two spaces, keeping "Not Found" as the reason.
// "HTTP/2 200" has no second space and leaves the reason empty. Other lines split at the first
// colon, so values keep any colons of their own. The blank line that ends the headers has no colon
// and is skipped.
void onHeader(Exchange& x, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers): start over.
    x.resp.Header = Headers();
    x.resp.StatusLine = trim(line);
    x.reason.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) x.reason = trim(line.substr(sp2 + 1));
    }
  } else if (auto c = line.find(':'); c != std::string_view::npos) {
    x.resp.Header.Add(trim(line.substr(0, c)), trim(line.substr(c + 1)));
  }
}

// Timeout, Receive and any other failure kind are reported as "read".
std::string opOf(curlsetup::Failure f) {
  switch (f) {
    case curlsetup::Failure::Dial:
      return "dial tcp";
    case curlsetup::Failure::TLS:
      return "tls";
    case curlsetup::Failure::Send:
      return "write";
    default:
      return "read";
  }
}

// Each header goes out as one line: a control character in a name, or a
// line break or NUL in a value, could add lines of its own, so such a
// request is refused. Values are never quoted back (one may be a token).
errors::Status checkHeaders(const Headers& h) {
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f; };
  for (const auto& [k, v] : h.All()) {
    // A name may not be empty or hold a colon, a space or a control byte; "X-A: b" given as a name
    // is refused.
    if (k.empty() || std::any_of(k.begin(), k.end(), control) || k.find_first_of(": ") != std::string::npos)
      return errors::Fail(errors::New(strfmt::Sprintf("invalid header name %q", k)));
    // Tabs and other control bytes stay allowed in values. Only CR, LF and NUL are refused, and
    // the explicit length of 3 keeps the NUL in the set.
    if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return errors::Fail(errors::New(strfmt::Sprintf("invalid value for header %q", k)));
  }
  return {};
}

class NetworkTransport final : public RoundTripper {
 public:
  explicit NetworkTransport(TransportOptions o) : opts_(o) {}

  errors::Result<Response> RoundTrip(Request& req) override {
    // An already cancelled context fails before any header check or network use.
    if (req.Ctx.Done()) return errors::Fail(req.Ctx.Err());
    if (auto st = checkHeaders(req.Header); !st) return errors::Fail(st.error());
    Exchange x;
    URL target = req.Url;
    target.Fragment.clear();
    curlsetup::Request cr;
    cr.Url = target.String();
    cr.Method = req.Method;
    cr.Body = req.Body;
    // The path goes out as built: dot segments are never merged away.
    cr.PathAsIs = true;
    // Asks libcurl for HTTP/2 over TLS; plain http and servers without HTTP/2 use HTTP/1.1.
    cr.Http2 = true;
    cr.ConnectTimeout = opts_.ConnectTimeout;
    for (const auto& [k, v] : req.Header.All()) cr.Headers.push_back(k + ": " + v);
    // An empty "Name:" line stops libcurl from adding its own header of that name. Here that
    // covers Expect, Accept, and the form Content-Type it would give a body, unless the request
    // set its own.
    if (!req.Header.Has("Expect")) cr.Headers.push_back("Expect:");
    if (!req.Header.Has("Accept")) cr.Headers.push_back("Accept:");
    if (!req.Header.Has("Content-Type") && !req.Body.empty()) cr.Headers.push_back("Content-Type:");
    cr.OnHeader = [&x](std::string_view line) { onHeader(x, line); };
    if (req.Sink) {
      BodySink& sink = *req.Sink;
      // StreamBody runs once, at the first body bytes, when x already holds the final headers. x
      // and sink are captured by reference, which holds because session_.Perform finishes before
      // this function returns.
      cr.StreamBody = [&x, &sink](long status) { return sink.Takes(static_cast<int>(status), x.resp.Header); };
      cr.OnBody = [&sink](std::string_view piece) { sink.Write(piece); };
    }

    // r is an error only when curlsetup could not run at all; failures of the transfer itself come
    // back in r->Fail.
    auto r = session_.Perform(req.Ctx, cr);
    if (!r) return errors::Fail(r.error());
    switch (r->Fail) {
      case curlsetup::Failure::None:
        break;
      case curlsetup::Failure::Cancelled:
        return errors::Fail(req.Ctx.Err());
      case curlsetup::Failure::TooLarge:
        return errors::Fail(errors::New(r->Detail));
      default:
        return errors::Fail(errors::Make<NetworkError>(opOf(r->Fail), r->Detail));
    }
    x.resp.Body = std::move(r->Body);
    x.resp.Streamed = r->Streamed;
    if (r->Streamed) x.resp.StreamedBytes = r->BodyBytes;
    x.resp.StatusCode = static_cast<int>(r->Status);
    // The reason falls back to StatusText, and Status falls back to the bare code when both are
    // empty. "HTTP/2 404" gives "404 " followed by StatusText(404).
    std::string reason = x.reason.empty() ? StatusText(x.resp.StatusCode) : x.reason;
    x.resp.Status = reason.empty() ? std::to_string(r->Status) : std::to_string(r->Status) + " " + reason;
    // The response keeps a copy of the request as it reached this transport, fragment included.
    x.resp.Req = std::make_shared<const Request>(req);
    return std::move(x.resp);
  }

 private:
  TransportOptions opts_;
  // One Session per transport, so its connections live as long as the transport does. Its lock
  // runs one exchange at a time.
  curlsetup::Session session_;
};

}  // namespace

RoundTripperPtr NewNetworkTransport(TransportOptions opts) { return std::make_shared<NetworkTransport>(opts); }

}  // namespace draxl::apiclient
