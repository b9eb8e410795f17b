/*
 * Builds the command-line API client on top of apiclient::CoreClient and forwards its calls to it.
 * New turns an address, token and headers into a CoreConfig with retries switched on.
 * NewWithConfig creates the core and records its base URL, default headers and address. It then
 * wraps the core's transport chain with a logging stage and, when telemetry is enabled, a
 * telemetry stage, both taken from the context. Do, GetStream and ReadOpenAPI only adapt arguments
 * and hand off to the shared core held in VLE, so every request passes through whatever stages
 * were wrapped.
 */
#include "pkg/client/client.h"

#include <algorithm>
#include <cctype>

#include "lib/strfmt/strfmt.h"
#include "pkg/logging/logging.h"
#include "pkg/telemetry/telemetry.h"

namespace draxl::client {

using apiclient::RoundTripper;
using apiclient::RoundTripperPtr;

namespace {

std::string upper(std::string s) {
  // Converting through unsigned char keeps std::toupper defined for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

errors::Result<std::shared_ptr<Client>> NewWithConfig(const context::Context& ctx, apiclient::CoreConfig cfg) {
  auto core = apiclient::CoreClient::New(cfg);
  // A core that cannot be built fails the whole call, so no Client is returned half set up.
  if (!core) return errors::Fail(core.error());
  auto c = std::make_shared<Client>();
  c->VLE = *core;
  c->baseURL_ = (*core)->BaseURL();
  c->defaultHeaders_ = cfg.DefaultHeaders;
  c->address_ = cfg.Address;
  auto logger = logging::FromContext(ctx);
  // SetLogger copies the logger into its stage, so passing the address of this local is enough
  // even though the local ends on return.
  c->SetLogger(&logger);
  c->SetTelemetry(telemetry::FromContext(ctx));
  return c;
}

errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, std::string address, std::string token,
                                            std::map<std::string, std::string> headers, const Options& opts) {
  apiclient::CoreConfig cfg;
  cfg.Address = address;
  cfg.Token = std::move(token);
  for (auto& [k, v] : headers) cfg.DefaultHeaders.Add(k, v);
  auto logger = logging::FromContext(ctx);
  // Runs before each retry with the attempt number and status; method and URL fall back to empty
  // when the response carries no request.
  cfg.RetryHook = [logger](int attempt, const Response& resp) {
    std::string method = resp.Req ? resp.Req->Method : "";
    std::string url = resp.Req ? resp.Req->Url.String() : "";
    logger.Debug("Retrying API request",
                 {"attempt", attempt, "status", resp.StatusCode, "method", method, "url", url});
  };
  // Every mode logs the wait; a person at a terminal also sees it.
  apiclient::RetryWaitCallback noteRetry = [logger, notice = opts.RetryNotice](const apiclient::RetryWait& w) {
    std::string text = apiclient::RetryNotice(w);
    logger.Debug(text);
    if (notice) notice(text);
  };
  cfg.RetryWait = noteRetry;
  cfg.RetryEnabled = true;
  cfg.RetryServerErrors = true;
  // Server errors are retried too, with a limit of 5 retries.
  cfg.MaxRetries = 5;
  auto c = NewWithConfig(ctx, std::move(cfg));
  // The same callback is kept for NoteRetry only when the client was built; on failure the error
  // is returned as is.
  if (c) (*c)->noteRetry_ = std::move(noteRetry);
  return c;
}

errors::Result<Response> Client::Do(const context::Context& ctx, const Request& in) {
  apiclient::Request req;
  std::string m = upper(in.Method);
  static const char* known[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  // The method is upper-cased first, so "patch" is sent as "PATCH"; anything outside the five
  // known methods, such as "HEAD", becomes "GET".
  req.Method = std::any_of(std::begin(known), std::end(known), [&](const char* k) { return m == k; }) ? m : "GET";
  req.Url = in.Url;
  req.Ctx = ctx;
  // The default headers are added once, by the core's headers stage.
  req.Header = in.Header;
  req.Body = in.Body;
  req.Sink = in.Sink;
  return VLE->Send(std::move(req));
}

errors::Result<Response> Client::GetStream(const context::Context& ctx, std::string_view pathOrURL,
                                           const Headers& extra) {
  return VLE->GetStream(ctx, pathOrURL, extra);
}

errors::Result<apiclient::OpenAPIResponse> Client::ReadOpenAPI(
    const context::Context& ctx, bool prerelease, std::optional<std::chrono::system_clock::time_point> since) {
  return VLE->ReadOpenAPI(ctx, prerelease, since);
}

void Client::SetLogger(const log::Logger* logger) {
  if (!logger) return;
  log::Logger l = *logger;
  VLE->Wrap([l](RoundTripperPtr next) { return apiclient::NewLoggingStage(std::move(next), l); });
}

void Client::SetTelemetry(std::shared_ptr<telemetry::Telemetry> t) {
  // A null or disabled telemetry adds no stage.
  if (!t || !t->Enabled()) return;
  VLE->Wrap([t](RoundTripperPtr next) {
    return apiclient::NewFuncStage(
        [t](apiclient::Request& req, RoundTripper& n) -> errors::Result<Response> {
          // The span carries method and path only: never headers, query or body.
          auto [ctx, span] = t->StartNetwork(req.Ctx, "client req", req.Method, req.Url.Path);
          // The duration covers only the inner round trip and is recorded only for a response; a
          // failure records the error on the span instead.
          auto start = std::chrono::steady_clock::now();
          // The request is copied so the span's context reaches inner stages without changing the
          // caller's request.
          apiclient::Request inner = req;
          inner.Ctx = ctx;
          auto resp = n.RoundTrip(inner);
          if (span) {
            if (resp) {
              auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
              span->SetInt("http.status_code", resp->StatusCode);
              span->SetInt("http.content_length", static_cast<std::int64_t>(apiclient::BodySize(*resp)));
              span->SetInt("http.duration_ms", static_cast<std::int64_t>(ms.count()));
            } else {
              span->RecordError(resp.error());
            }
            span->End();
          }
          return resp;
        },
        std::move(next));
  });
}

}  // namespace draxl::client
