// Sending batches: OTLP/HTTP with protobuf bodies over libcurl, or readable
// text to a writer.

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "lib/curlsetup/curlsetup.h"
#include "lib/otlp/otlp.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::otlp {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// A '%' followed by two hex digits becomes that byte and any other '%' is kept; "a%20b" gives "a
// b".
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class HTTPExporter final : public Exporter {
 public:
  explicit HTTPExporter(HTTPOptions o) : o_(std::move(o)) {
    // Built once; NewHTTPExporter has already ensured the path starts with "/".
    url_ = (o_.insecure ? "http://" : "https://") + o_.endpoint + o_.urlPath;
  }

  errors::Status Export(const context::Context& ctx, const Batch& b,
                        std::chrono::steady_clock::time_point deadline) override {
    auto now = std::chrono::steady_clock::now();
    // The effective deadline is the earlier of the caller's and now plus the configured timeout.
    deadline = std::min(deadline, now + o_.timeout);
    // Cancellation and an expired deadline are checked before the batch is encoded.
    if (ctx.Done()) return errors::Fail(ctx.Err());
    if (deadline <= now) return errors::Fail(errors::New("context deadline exceeded"));
    std::string body = EncodeExportRequest(b);

    curlsetup::Request req;
    req.Url = url_;
    req.Method = "POST";
    req.Body = body;
    req.Protocols = o_.insecure ? "http" : "https";
    req.Headers.push_back("Content-Type: application/x-protobuf");
    for (const auto& [k, v] : o_.headers) req.Headers.push_back(k + ": " + v);
    // An empty Expect header stops libcurl from adding its own "Expect: 100-continue" and waiting
    // on it.
    req.Headers.push_back("Expect:");
    req.UserAgent = "draxl-otlp-exporter";
    // A remainder under a millisecond would truncate to 0, so it is raised to 1; the same budget
    // bounds both connect and whole transfer.
    auto ms = std::chrono::milliseconds(
        std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    req.Timeout = ms;
    req.ConnectTimeout = ms;
    req.CAFile = o_.caFile;
    req.DiscardBody = true;
    req.AcceptEncoding = false;
    auto r = curlsetup::Perform(ctx, req);
    if (!r) return errors::Fail(strfmt::Errorf("failed to send to %s: %w", url_, r.error()));
    // Cancellation reports the context's error, an oversize response its detail, other transport
    // failures the code text; only a 2xx status counts as success.
    if (r->Fail == curlsetup::Failure::Cancelled)
      return errors::Fail(strfmt::Errorf("failed to send to %s: %w", url_, ctx.Err()));
    if (r->Fail == curlsetup::Failure::TooLarge)
      return errors::Fail(errors::New(strfmt::Sprintf("failed to send to %s: %s", url_, r->Detail)));
    if (r->Fail != curlsetup::Failure::None)
      return errors::Fail(errors::New(strfmt::Sprintf("failed to send to %s: %s", url_, r->CodeText)));
    long status = r->Status;
    if (status < 200 || status > 299)
      return errors::Fail(errors::New(strfmt::Sprintf("failed to send to %s: %d", url_, status)));
    return {};
  }

 private:
  HTTPOptions o_;
  std::string url_;
};

class WriterExporter final : public Exporter {
 public:
  explicit WriterExporter(ioutil::Writer& w) : w_(w) {}
  errors::Status Export(const context::Context&, const Batch& b, std::chrono::steady_clock::time_point) override {
    // Ignores the context and deadline and returns the writer's status.
    return w_.Write(FormatPretty(b));
  }

 private:
  ioutil::Writer& w_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseKeyValueList(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  // Items split on ','; one without '=' or with an empty key after decoding and trimming is
  // skipped, and only the first '=' splits. "a=1, b = x%2Cy ,c" gives (a, 1) and (b, x,y).
  while (!s.empty()) {
    auto comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = trim(percentDecode(item.substr(0, eq)));
    std::string value = trim(percentDecode(item.substr(eq + 1)));
    if (key.empty()) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

void ApplyEnvironment(HTTPOptions& o, const Getenv& getenv) {
  // The trace-specific variable wins when non-empty; otherwise the general one is used.
  auto pick = [&](const char* signal, const char* general) {
    std::string v = getenv(signal);
    return v.empty() ? getenv(general) : v;
  };
  if (auto h = pick("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "OTEL_EXPORTER_OTLP_HEADERS"); !h.empty()) {
    for (auto& kv : ParseKeyValueList(h)) {
      // A header name or value with a line break would smuggle extra headers.
      if (kv.first.find_first_of("\r\n:") != std::string::npos || kv.second.find_first_of("\r\n") != std::string::npos)
        continue;
      o.headers.push_back(std::move(kv));
    }
  }
  if (auto t = pick("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT"); !t.empty()) {
    char* end = nullptr;
    long ms = std::strtol(t.c_str(), &end, 10);
    // Only a whole positive decimal count is accepted; "500ms" or "0" leaves the timeout as it
    // was.
    if (end && *end == 0 && ms > 0) o.timeout = std::chrono::milliseconds(ms);
  }
  // CA file order: trace-specific variable, general variable, then SSL_CERT_FILE.
  if (auto ca = pick("OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE", "OTEL_EXPORTER_OTLP_CERTIFICATE"); !ca.empty())
    o.caFile = ca;
  else if (auto sys = getenv("SSL_CERT_FILE"); !sys.empty())
    o.caFile = sys;
}

errors::Result<std::unique_ptr<Exporter>> NewHTTPExporter(HTTPOptions o) {
  if (o.endpoint.empty()) return errors::Fail(errors::New("no collector endpoint"));
  // The endpoint must be host and optional port only; characters that would start a path, query,
  // fragment or userinfo, or split a line, are refused.
  if (o.endpoint.find_first_of("/?#@ \t\r\n") != std::string::npos)
    return errors::Fail(errors::New(strfmt::Sprintf("invalid collector endpoint %q", o.endpoint)));
  // "v1/traces" becomes "/v1/traces" and an empty path becomes "/".
  if (o.urlPath.empty() || o.urlPath[0] != '/') o.urlPath = "/" + o.urlPath;
  return std::unique_ptr<Exporter>(new HTTPExporter(std::move(o)));
}

// The writer is held by reference and must outlive the exporter.
std::unique_ptr<Exporter> NewWriterExporter(ioutil::Writer& w) { return std::make_unique<WriterExporter>(w); }

}  // namespace draxl::otlp
