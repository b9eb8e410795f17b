/*
 * Records trace spans for one run and sends them to an OTLP exporter, or discards them when
 * telemetry is off. Init resolves the mode from the environment and the profile, then returns
 * either Disabled, whose spans do nothing, or Recording, which wraps an otlp::Provider with a
 * writer exporter for log mode or an HTTP exporter otherwise. Recording holds the current command
 * span under a mutex. It passes span contexts through context values, so a network span becomes a
 * child of the span already in the context, or failing that of the command span or the TRACEPARENT
 * parent. Shutdown ends the command span and flushes the provider. Attribute text passes through
 * scrub before export.
 */
#include "pkg/telemetry/telemetry.h"

#include <arpa/inet.h>
// SHA256_Init and friends are marked deprecated in OpenSSL 3 but stay (see StableID).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "lib/otlp/otlp.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/inputguard/inputguard.h"
#include "pkg/version/version.h"

#ifndef DRAXL_OTLP_ENDPOINT
#define DRAXL_OTLP_ENDPOINT "otlp.zarnvorlent.io:4318"
#endif
#ifndef DRAXL_PUBLIC_DOMAIN
#define DRAXL_PUBLIC_DOMAIN "zarnvorlent.io"
#endif

namespace draxl::telemetry {
namespace {

// Only the addresses of these two objects are used, as keys for context values; their contents
// never matter.
const char kKey = 0;
const char kSpanKey = 0;
constexpr auto kShutdownLimit = std::chrono::seconds(1);
constexpr const char* kSchemaURL = "https://opentelemetry.io/schemas/1.24.0";

std::string env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::mutex handlerMu;
std::function<void(const errors::Error&)>& handler() {
  static std::function<void(const errors::Error&)> h;
  return h;
}

// Copies the handler under the lock and calls it outside, so a handler may call SetErrorHandler
// without deadlocking.
void reportError(const errors::Error& e) {
  std::function<void(const errors::Error&)> h;
  {
    std::lock_guard lock(handlerMu);
    h = handler();
  }
  if (h) h(e);
}

// Only a loopback collector may be reached without TLS: a name that merely
// starts with "localhost" can be anyone's host.
bool isLoopbackHost(std::string host) {
  // "LOCALHOST" matches, and so do any 127.x.x.x address and "[::1]". "localhost.example" and
  // other names do not.
  host = lower(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

// "host:port" or "[v6]:port" without the port.
std::string hostOf(std::string_view endpoint) {
  // "[::1]:4318" gives "[::1]" and "collector:4318" gives "collector". An unbracketed value with
  // several colons is returned whole, as is a bracket with no closing one.
  if (endpoint.starts_with("[")) {
    auto close = endpoint.find(']');
    return std::string(endpoint.substr(0, close == std::string_view::npos ? endpoint.size() : close + 1));
  }
  auto colon = endpoint.find(':');
  if (colon != std::string_view::npos && endpoint.find(':', colon + 1) == std::string_view::npos)
    return std::string(endpoint.substr(0, colon));
  return std::string(endpoint);
}

// Removes query strings and bearer credentials from text that leaves the machine.
std::string scrub(const std::string& text) {
  // Keeps a URL or path up to just before its first ? or #, so "see /a/b?k=v" becomes "see /a/b".
  static const std::regex query(R"(((?:[a-zA-Z][a-zA-Z0-9+.-]*://[^\s?#"']*)|(?:/[^\s?#"']*))[?#][^\s"']*)");
  // Case-insensitive, so "bearer abc" becomes "bearer <redacted>". Note that "token=abc" becomes
  // "token= <redacted>", with a space.
  static const std::regex bearer(R"((Bearer|Token|token=)\s*[^\s"',;]+)", std::regex::icase);
  std::string s = std::regex_replace(text, query, "$1");
  return std::regex_replace(s, bearer, "$1 <redacted>");
}

class SpanImpl final : public Span {
 public:
  explicit SpanImpl(std::shared_ptr<otlp::Span> s) : s_(std::move(s)) {}
  void SetInt(const std::string& key, std::int64_t value) override { s_->SetAttribute(key, value); }
  // String values and error texts are scrubbed; integer values pass through unchanged.
  void SetString(const std::string& key, const std::string& value) override { s_->SetAttribute(key, scrub(value)); }
  void RecordError(const errors::Error& err) override {
    if (err) s_->RecordError(err.TypeName(), scrub(err.Text()));
  }
  void End() override { s_->End(); }
  const otlp::SpanContext& Context() const { return s_->Context(); }

 private:
  std::shared_ptr<otlp::Span> s_;
};

class NoopSpan final : public Span {
 public:
  void SetInt(const std::string&, std::int64_t) override {}
  void SetString(const std::string&, const std::string&) override {}
  void RecordError(const errors::Error&) override {}
  void End() override {}
};

// Used when telemetry is off or no exporter could be built. StartNetwork still returns a span, so
// callers never test for null.
class Disabled final : public Telemetry {
 public:
  Mode GetMode() const override { return Mode::Disabled; }
  std::pair<context::Context, std::shared_ptr<Span>> StartNetwork(const context::Context& ctx, const std::string&,
                                                                  const std::string&, const std::string&) override {
    return {ctx, std::make_shared<NoopSpan>()};
  }
  context::Context StartCommand(const context::Context& ctx, const CommandInfo&) override { return ctx; }
  errors::Status Shutdown(const context::Context&, int) override { return {}; }
};

class Recording final : public Telemetry {
 public:
  Recording(Mode m, std::shared_ptr<otlp::Provider> p, const InitOptions& o) : mode_(m), provider_(std::move(p)) {
    hostname_ = o.hostname;
    isTTY_ = o.outputIsTTY;
    detectAgent_ = o.detectAgent;
    auto tp = env("TRACEPARENT");
    // A non-empty TRACEPARENT (with TRACESTATE) makes the command span a child of the caller's
    // trace.
    if (!tp.empty()) parent_ = otlp::ExtractTraceParent(trimSpace(tp), trimSpace(env("TRACESTATE")));
  }

  Mode GetMode() const override { return mode_; }

  context::Context StartCommand(const context::Context& ctx, const CommandInfo& info) override {
    std::vector<otlp::KeyValue> attrs{
        {"command", info.Command},
        {"dry_run_flag", info.DryRun},
        {"debug_flag", info.Debug},
        {"json_flag", info.JSON},
        {"os", version::OS()},
        {"arch", version::Arch()},
        {"is_ci", !env("CI").empty()},
        {"is_tty", isTTY_},
    };
    if (info.Profile) {
      // The profile's hostname is sent only for the built-in public domain. Any other host is
      // replaced by its StableID hash.
      attrs.push_back({"is_named_profile", info.Profile->Name != "default"});
      attrs.push_back({"hostname", hostnameAttribute(info.Profile->GetHostname())});
    }
    if (detectAgent_) {
      if (auto agent = detectAgent_(); !agent.empty()) attrs.push_back({"agent", agent});
    }
    auto span = provider_->Start("draxl " + info.Command, otlp::SpanKind::Client,
                                 parent_ ? &*parent_ : nullptr, std::move(attrs));
    {
      std::lock_guard lock(mu_);
      if (span_) span_->End();  // a second command in one process: keep the trace well-formed
      span_ = span;
    }
    // Later StartNetwork calls with this context find the command span as their parent.
    return ctx.WithValue(&kSpanKey, span->Context());
  }

  std::pair<context::Context, std::shared_ptr<Span>> StartNetwork(const context::Context& ctx, const std::string& name,
                                                                  const std::string& method,
                                                                  const std::string& path) override {
    // Parent order: span in ctx, then the command span, then the TRACEPARENT parent, else a
    // default SpanContext.
    otlp::SpanContext parent;
    if (auto* p = ctx.Value<otlp::SpanContext>(&kSpanKey)) {
      parent = *p;
    } else {
      std::lock_guard lock(mu_);
      if (span_) parent = span_->Context();
      else if (parent_) parent = *parent_;
    }
    // The query and fragment are cut off before redaction, for example "/v1/items?id=3" becomes
    // "/v1/items".
    std::string p = path.substr(0, path.find_first_of("?#"));
    auto s = provider_->Start(name, otlp::SpanKind::Internal, &parent,
                              {{"http.path", inputguard::RedactPath(p)}, {"http.method", method}});
    return {ctx.WithValue(&kSpanKey, s->Context()), std::make_shared<SpanImpl>(s)};
  }

  errors::Status Shutdown(const context::Context& ctx, int exitStatus) override {
    std::shared_ptr<otlp::Span> span;
    {
      std::lock_guard lock(mu_);
      // The span is copied under the lock and ended outside it; the provider then gets at most one
      // second to export.
      span = span_;
    }
    if (span) {
      span->SetAttribute("exit_status", static_cast<std::int64_t>(exitStatus));
      span->End();
    }
    return provider_->Shutdown(ctx, kShutdownLimit);
  }

 private:
  static std::string hostnameAttribute(const std::string& host) {
    std::string suffix = std::string(".") + DRAXL_PUBLIC_DOMAIN;
    if (lower(host).ends_with(suffix)) return host;
    return StableID(host, 0);
  }

  Mode mode_;
  std::shared_ptr<otlp::Provider> provider_;
  std::optional<otlp::SpanContext> parent_;
  std::string hostname_;
  bool isTTY_ = false;
  std::function<std::string()> detectAgent_;
  std::mutex mu_;
  std::shared_ptr<otlp::Span> span_;
};

otlp::Resource buildResource(const InitOptions& o) {
  otlp::Resource r;
  r.schemaURL = kSchemaURL;
  r.attributes = {
      {"service.name", std::string("draxl")},
      {"service.version", o.version},
      {"telemetry.sdk.language", std::string("cpp")},
      {"telemetry.sdk.name", std::string("opentelemetry")},
      {"device_id", o.deviceID},
      // Shared by every call from one shell or agent process.
      {"session_id", StableID(o.deviceID, static_cast<std::int64_t>(::getppid()))},
  };
  // Extra resource attributes are added only under keys not already present. Built-in keys,
  // including service.name, always win, and of duplicate extra keys the first wins.
  auto extra = otlp::ParseKeyValueList(env("OTEL_RESOURCE_ATTRIBUTES"));
  if (auto svc = env("OTEL_SERVICE_NAME"); !svc.empty()) extra.emplace_back("service.name", svc);
  for (auto& [k, v] : extra) {
    auto own = std::find_if(r.attributes.begin(), r.attributes.end(), [&](const auto& kv) { return kv.key == k; });
    if (own == r.attributes.end()) r.attributes.push_back({k, v});
  }
  return r;
}

otlp::HTTPOptions collectorOptions() {
  otlp::HTTPOptions ho;
  std::string endpoint = env("OTEL_EXPORTER_OTLP_ENDPOINT");
  if (!endpoint.empty()) {
    // Only the scheme is dropped. Whether plain HTTP is used depends solely on the host, below.
    if (endpoint.starts_with("http://")) endpoint = endpoint.substr(7);
    if (endpoint.starts_with("https://")) endpoint = endpoint.substr(8);
  } else {
    endpoint = DRAXL_OTLP_ENDPOINT;
  }
  // A path after the host is a base that the traces path is appended to.
  if (auto slash = endpoint.find('/'); slash != std::string::npos) {
    // "collector:4318/base/" gives endpoint "collector:4318" and urlPath "/base/v1/traces".
    // Without a slash, urlPath keeps its HTTPOptions default.
    std::string base = endpoint.substr(slash);
    while (base.ends_with("/")) base.pop_back();
    ho.urlPath = base + "/v1/traces";
    endpoint = endpoint.substr(0, slash);
  }
  ho.endpoint = endpoint;
  // TLS is turned off only for a loopback host. The options are then passed to
  // otlp::ApplyEnvironment with env as its variable lookup.
  ho.insecure = isLoopbackHost(hostOf(endpoint));
  otlp::ApplyEnvironment(ho, env);
  return ho;
}

}  // namespace

std::string CollectorURL() {
  auto o = collectorOptions();
  return (o.insecure ? "http://" : "https://") + o.endpoint + o.urlPath;
}

std::string ModeText(Mode m) {
  switch (m) {
    case Mode::Enabled: return "enabled";
    case Mode::Disabled: return "disabled";
    case Mode::Log: return "log";
  }
  return "unknown";
}

Mode ParseMode(std::string_view value) {
  std::string v = lower(trimSpace(value));
  // Input is trimmed and lower-cased first, so " Off " disables and "LOG" selects log mode. Empty
  // or unknown text enables telemetry.
  if (v == "0" || v == "no" || v == "off" || v == "false" || v == "disabled") return Mode::Disabled;
  if (v == "log") return Mode::Log;
  return Mode::Enabled;
}

Mode ResolveMode(std::string_view profileSetting) {
  std::string dnt = env("DO_NOT_TRACK");
  // DO_NOT_TRACK turns telemetry off only for "1" or any casing of "true". A non-empty
  // DRAXL_TELEMETRY then overrides the profile setting.
  if (lower(dnt) == "true" || dnt == "1") return Mode::Disabled;
  if (auto v = env("DRAXL_TELEMETRY"); !v.empty()) return ParseMode(v);
  if (!profileSetting.empty()) return ParseMode(profileSetting);
  return Mode::Enabled;
}

std::string StableID(std::string_view text, std::int64_t n) {
  // For example, text "host" with n 0 hashes "host:0". The same inputs always yield the same ID.
  std::string input = std::string(text) + ":" + std::to_string(n);
  // The plain SHA-256 functions, not EVP: the release build links libcrypto's
  // archive, and EVP would bring in its whole provider machinery.
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_CTX c;
  if (SHA256_Init(&c) != 1 || SHA256_Update(&c, input.data(), input.size()) != 1 || SHA256_Final(md, &c) != 1)
    errors::ProgrammingError("SHA-256 is not available");
  return otlp::Hex(md, sizeof md);
}

std::shared_ptr<Telemetry> Init(const context::Context&, const InitOptions& opts) {
  Mode mode = ResolveMode(opts.telemetrySetting);
  if (mode == Mode::Disabled) return std::make_shared<Disabled>();
  std::unique_ptr<otlp::Exporter> exporter;
  if (mode == Mode::Log) {
    // Log mode writes spans to the given writer, or discards them when none is set.
    exporter = otlp::NewWriterExporter(opts.logWriter ? *opts.logWriter : ioutil::Discard());
  } else {
    auto e = otlp::NewHTTPExporter(collectorOptions());
    // A failed HTTP exporter falls back to Disabled, so Init never returns null.
    if (!e) return std::make_shared<Disabled>();
    exporter = std::move(*e);
  }
  auto provider = otlp::Provider::New(buildResource(opts), otlp::Scope{"draxl", ""}, std::move(exporter));
  // The provider reports export errors through reportError, which reads the current process-wide
  // handler on each call.
  provider->SetErrorHandler(reportError);
  return std::make_shared<Recording>(mode, std::move(provider), opts);
}

std::shared_ptr<Telemetry> FromContext(const context::Context& ctx) {
  // Returns null when no telemetry was stored in this context chain.
  auto* t = ctx.Value<std::shared_ptr<Telemetry>>(&kKey);
  return t ? *t : nullptr;
}

context::Context WithTelemetry(const context::Context& ctx, std::shared_ptr<Telemetry> t) {
  return ctx.WithValue(&kKey, std::move(t));
}

void SetErrorHandler(std::function<void(const errors::Error&)> h) {
  std::lock_guard lock(handlerMu);
  handler() = std::move(h);
}

std::string ErrorSummary(std::string_view text) {
  // For "\n  boom\n at x\n\n", the lines are "", "  boom", " at x", "", "". The first non-blank
  // line is index 1 and the last is index 2, so the result is "  boom (and 1 more lines)". The
  // head is not trimmed.
  std::vector<std::string_view> lines;
  while (true) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::size_t first = 0;
  while (first < lines.size() && trimSpace(lines[first]).empty()) ++first;
  if (first == lines.size()) return "";
  std::size_t last = lines.size();
  while (last > first + 1 && trimSpace(lines[last - 1]).empty()) --last;
  std::string head(lines[first]);
  // Blank lines inside the range still count toward the "more lines" total.
  std::size_t more = last - first - 1;
  if (more == 0) return head;
  return strfmt::Sprintf("%s (and %d more lines)", head, static_cast<int>(more));
}

}  // namespace draxl::telemetry
