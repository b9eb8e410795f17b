/*
 * Builds and runs the service client. New checks the configuration and keeps only the scheme, host
 * and port of the address, placed under the configured base path. It then stacks the stages from
 * the network outward, so a call passes through the error, retry, rate-limit, redirect, headers
 * and user-agent stages, then the attempt slot and the transport. Send adds the bearer token and a
 * whole-call timeout before entering the chain, and GetStream and ReadOpenAPI build GET requests
 * on Send.
 */
#include "lib/apiclient/core.h"

#include "lib/apiclient/api.h"
#include "lib/apiclient/errors.h"
#include "lib/apiclient/transport.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::apiclient {

using strfmt::Errorf;
using strfmt::Sprintf;

// The place between the stages and the network where attempt stages go.
class AttemptSlot final : public RoundTripper {
 public:
  // The chain holds this slot rather than the transport, so replacing next later changes what
  // every built stage reaches, with no rebuild of the chain.
  explicit AttemptSlot(RoundTripperPtr next) : next(std::move(next)) {}
  errors::Result<Response> RoundTrip(Request& req) override { return next->RoundTrip(req); }
  RoundTripperPtr next;
};

std::string URLError::Text() const { return Sprintf("%s %q: %v", Op, URL, Err); }

CoreClient::~CoreClient() = default;

errors::Result<std::shared_ptr<CoreClient>> CoreClient::New(CoreConfig cfg) {
  auto u = ParseURL(cfg.Address);
  if (!u) return errors::Fail(Errorf("invalid address: %w", u.error()));
  if (cfg.Token.empty()) return errors::Fail(errors::New("missing API token"));
  if (u->Scheme != "https" && u->Scheme != "http")
    return errors::Fail(Errorf("invalid host configuration: %w",
                               errors::New(Sprintf("unsupported scheme %q", u->Scheme))));
  if (u->Host.empty())
    return errors::Fail(Errorf("invalid host configuration: %w", errors::New("host name is empty")));
  std::shared_ptr<CoreClient> c(new CoreClient());
  c->baseURL_ = *u;
  c->baseURL_.Path = cfg.BasePath;
  c->baseURL_.RawPath.clear();
  c->baseURL_.RawQuery.clear();
  c->baseURL_.Fragment.clear();
  c->token_ = cfg.Token;
  c->headers_ = cfg.DefaultHeaders;
  c->timeout_ = cfg.Timeout;
  c->attempts_ = std::make_shared<AttemptSlot>(cfg.Transport ? cfg.Transport : NewNetworkTransport());
  RoundTripperPtr rt = c->attempts_;
  rt = NewUserAgentStage(rt, cfg.DefaultHeaders.Has("User-Agent"));
  rt = NewHeadersStage(rt, cfg.DefaultHeaders);
  rt = NewRedirectStage(rt, 5);
  rt = NewRateLimitStage(rt);
  RetryOptions ro;
  ro.Enabled = cfg.RetryEnabled;
  ro.RetryServerErrors = cfg.RetryServerErrors;
  // Zero means the default of 5; any other value, negative ones too, passes through as given.
  ro.MaxRetries = cfg.MaxRetries == 0 ? 5 : cfg.MaxRetries;
  ro.Hook = cfg.RetryHook;
  ro.OnWait = cfg.RetryWait;
  rt = NewRetryStage(rt, ro);
  // This stage is outermost, so statuses of 400 and more become errors only after retries and
  // redirects have run.
  rt = NewErrorStage(rt);
  c->chain_ = rt;
  c->api_ = std::make_unique<API>(*c);
  return c;
}

// Stages added here sit above the error stage, so they see error results rather than raw statuses.
void CoreClient::Wrap(const std::function<RoundTripperPtr(RoundTripperPtr)>& outer) { chain_ = outer(chain_); }

void CoreClient::WrapAttempts(const std::function<RoundTripperPtr(RoundTripperPtr)>& outer) {
  attempts_->next = outer(attempts_->next);
}

API& CoreClient::Api() { return *api_; }

errors::Result<Response> CoreClient::Send(Request req) {
  if (!req.Header.Has("Authorization") && req.Url.SameOrigin(baseURL_)) {
    std::lock_guard<std::mutex> l(tokenMu_);
    req.Header.Set("Authorization", "Bearer " + token_);
  }
  // The deadline covers the whole chain, retry waits included; cancel runs once the chain returns.
  auto [ctx, cancel] = context::WithTimeout(req.Ctx, timeout_);
  req.Ctx = ctx;
  auto resp = chain_->RoundTrip(req);
  cancel();
  return resp;
}

// Example: base path "/api/v2/" and text "users?x=1" give "/api/v2/users" with query "x=1". The
// base's query and fragment are replaced, and dot segments are left unresolved.
errors::Result<URL> ResolveURL(std::string_view text, const URL& base) {
  if (text.starts_with("http://") || text.starts_with("https://")) return ParseURL(text);
  std::string t(text);
  if (!t.starts_with("/")) t = "/" + t;
  auto ref = ParseURL(t);
  if (!ref) return ref;
  URL u = base;
  std::string bp = base.Path;
  while (bp.ends_with("/")) bp.pop_back();
  u.Path = bp + ref->Path;
  u.RawPath.clear();
  if (!ref->RawPath.empty()) {
    std::string braw = base.EscapedPath();
    while (braw.ends_with("/")) braw.pop_back();
    u.RawPath = braw + ref->RawPath;
  }
  u.RawQuery = ref->RawQuery;
  u.Fragment = ref->Fragment;
  return u;
}

errors::Result<Response> CoreClient::GetStream(const context::Context& ctx, std::string_view text,
                                               const Headers& extra) {
  auto u = ParseURL(text);
  if (!u) return errors::Fail(Errorf("failed to parse URL: %w", u.error()));
  if (!u->Path.starts_with("/api/v2") && !u->Path.starts_with("/openapi")) {
    std::string bp = baseURL_.Path;
    while (bp.ends_with("/")) bp.pop_back();
    std::string p = u->Path.starts_with("/") ? u->Path : "/" + u->Path;
    u->Path = bp + p;
    u->RawPath.clear();
  }
  // Only a text without a scheme takes the base's scheme, host and port; an absolute URL keeps its
  // own host.
  if (u->Scheme.empty()) {
    u->Scheme = baseURL_.Scheme;
    u->Host = baseURL_.Host;
    u->Port = baseURL_.Port;
  }
  Request req;
  req.Method = "GET";
  req.Url = *u;
  req.Header = extra;
  req.Ctx = ctx;
  return Send(std::move(req));
}

errors::Result<OpenAPIResponse> CoreClient::ReadOpenAPI(const context::Context& ctx, bool prerelease,
                                                        std::optional<std::chrono::system_clock::time_point> since) {
  Headers h{{"Accept", "application/json, */*"}};
  if (since) h.Set("If-Modified-Since", FormatHTTPDate(*since));
  auto resp = GetStream(ctx, prerelease ? "/openapi/prerelease.json" : "/openapi/stable.json", h);
  if (!resp) return errors::Fail(resp.error());
  OpenAPIResponse out;
  if (resp->StatusCode == 304) {
    out.NotModified = true;
    return out;
  }
  out.Bytes = std::move(resp->Body);
  // A missing or unparsable Last-Modified leaves LastModified empty.
  out.LastModified = ParseHTTPDate(resp->Header.Get("Last-Modified"));
  return out;
}

}  // namespace draxl::apiclient
