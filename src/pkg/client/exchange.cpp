/*
 * Renders one request/response attempt as text and installs a per-attempt stage that feeds that
 * text to a writer. FormatExchange masks Authorization values, strips control characters and keeps
 * a query only for addresses under the API base on the service's origin; response Location headers
 * go through the same check. ShowExchanges keeps its writer behind a shared pointer, so the stage
 * is added once and later calls just swap the function it calls.
 */
#include <cctype>

#include "lib/apiclient/stages.h"
#include "lib/text/text.h"
#include "pkg/client/client.h"
#include "pkg/client/runsummary.h"

namespace draxl::client {

namespace {

// Under the API base on the service's own origin: the only addresses whose
// query is shown whole.
bool underBase(const URL& u, const URL& base) {
  if (!u.IsAbs() || !u.SameOrigin(base)) return false;
  std::string bp = base.Path;
  while (bp.ends_with("/")) bp.pop_back();
  // Trailing slashes are dropped from the base path, so with a base of "/api/v2/" both "/api/v2"
  // and "/api/v2/runs" count, while "/api/v2x" does not.
  return u.Path == bp || u.Path.starts_with(bp + "/");
}

// An address as shown: outside the API base it may be a signed address
// whose query is its credential.
std::string shownURL(std::string_view text, const URL& from, const URL& base) {
  auto ref = apiclient::ParseURL(text);
  // A relative reference such as a Location value is resolved against the request URL before the
  // check; text that does not parse is redacted.
  if (ref && underBase(apiclient::ResolveReference(from, *ref), base)) return std::string(text);
  return RedactLogURL(text);
}

// "Bearer abc" shows as "Bearer ***": the scheme tells what was sent, never the credential.
std::string maskedCredential(std::string_view value) {
  auto sp = value.find(' ');
  // A value with no space has no scheme to keep and shows as "***" alone.
  if (sp == std::string_view::npos) return "***";
  return std::string(value.substr(0, sp)) + " ***";
}

void appendLines(std::string& out, std::string_view prefix, std::string_view text) {
  std::size_t start = 0;
  // Using <= lets a text ending in a newline yield one last empty line: "a\nb\n" gives "> a", ">
  // b" and "> ".
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += prefix;
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string FormatExchange(const apiclient::Request& req, const errors::Result<Response>& resp, const URL& base) {
  std::string out;
  std::string line = req.Method + " " + shownURL(req.Url.String(), req.Url, base);
  // Only the part before the first space is appended, e.g. "HTTP/1.1" from "HTTP/1.1 200 OK".
  if (resp && !resp->StatusLine.empty()) line += " " + resp->StatusLine.substr(0, resp->StatusLine.find(' '));
  out += "> " + text::StripControls(line) + "\n";
  for (const auto& [name, value] : req.Header.All()) {
    bool secret = apiclient::EqualFold(name, "Authorization");
    out += "> " + text::StripControls(name + ": " + (secret ? maskedCredential(value) : value)) + "\n";
  }
  out += ">\n";
  if (!req.Body.empty()) appendLines(out, "> ", text::StripControls(req.Body));
  if (!resp) {
    out += "* " + text::StripControls(resp.error().Text()) + "\n\n";
    return out;
  }
  out += "< " + text::StripControls(resp->StatusLine.empty() ? resp->Status : resp->StatusLine) + "\n";
  for (const auto& [name, value] : resp->Header.All()) {
    std::string v = apiclient::EqualFold(name, "Location") ? shownURL(value, req.Url, base) : value;
    out += "< " + text::StripControls(name + ": " + v) + "\n";
  }
  out += "<\n\n";
  return out;
}

void Client::ShowExchanges(std::function<void(std::string_view)> write) {
  // A second call only swaps the function; the stage from the first call keeps the base URL it
  // captured then.
  if (exchangeWriter_) {
    *exchangeWriter_ = std::move(write);
    return;
  }
  exchangeWriter_ = std::make_shared<std::function<void(std::string_view)>>(std::move(write));
  VLE->WrapAttempts([w = exchangeWriter_, base = baseURL_](apiclient::RoundTripperPtr next) {
    return apiclient::NewFuncStage(
        [w, base](apiclient::Request& req, apiclient::RoundTripper& n) -> errors::Result<Response> {
          auto resp = n.RoundTrip(req);
          // An empty writer makes the stage pass responses through without formatting.
          if (*w) (*w)(FormatExchange(req, resp, base));
          return resp;
        },
        std::move(next));
  });
}

}  // namespace draxl::client
