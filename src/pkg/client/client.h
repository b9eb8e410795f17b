// The API client every command talks to the service through: raw requests
// (Do), the typed calls (Api) and plain GETs outside the API base
// (GetStream), all over one chain of transports.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/apiclient/api.h"
#include "lib/apiclient/core.h"
#include "lib/apiclient/errors.h"
#include "lib/apiclient/http.h"
#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/log/log.h"

namespace draxl::telemetry {
class Telemetry;
}

namespace draxl::client {

using apiclient::APIError;
using apiclient::BodySink;
using apiclient::BodySize;
using apiclient::ErrNotFound;
using apiclient::ErrUnauthorized;
using apiclient::Headers;
using apiclient::NetworkError;
using apiclient::Response;
using apiclient::URL;

// Input of Do.
struct Request {
  std::string Method;
  URL Url;  // absolute, usually from ResolveURL
  Headers Header;
  std::string Body;  // empty: no body
  // Takes the answer's body as it arrives, when it wants it.
  std::shared_ptr<BodySink> Sink;
};

// What a client tells people beyond its log.
struct Options {
  // Shows the line of each retry wait ("Retrying in 1s (attempt 1 of 5):
  // server error 503") to the person at the terminal; nothing when empty.
  std::function<void(const std::string& notice)> RetryNotice;
};

class Client {
 public:
  // Sends a raw request. Methods other than GET, POST, PUT, PATCH and DELETE
  // are sent as GET. A response comes back only for statuses below 400;
  // others arrive as APIError after retries.
  errors::Result<Response> Do(const context::Context& ctx, const Request& req);

  // GET of a path or URL (paths outside "/api/v2" and "/openapi" go under
  // the API base); returns the response of a status below 400.
  errors::Result<Response> GetStream(const context::Context& ctx, std::string_view pathOrURL,
                                     const Headers& extra = {});

  // The hosted OpenAPI document (see apiclient::CoreClient::ReadOpenAPI).
  errors::Result<apiclient::OpenAPIResponse> ReadOpenAPI(
      const context::Context& ctx, bool prerelease, std::optional<std::chrono::system_clock::time_point> since);

  // The typed calls of the service end points.
  apiclient::API& Api() { return VLE->Api(); }

  // Each wraps the chain in one more outer stage; a missing (or disabled)
  // one adds nothing. New already installs both from the context.
  void SetLogger(const log::Logger* logger);
  void SetTelemetry(std::shared_ptr<telemetry::Telemetry> t);

  // Hands every attempt of every request (each retry and redirect apart)
  // to `write` as FormatExchange shows it. A later call replaces the writer.
  void ShowExchanges(std::function<void(std::string_view)> write);

  // Tells of a retry wait as the client's own retries do: logged at debug
  // level, and shown through the client's retry notice when it has one.
  // For callers that retry on their own (waiting for a run, for example).
  void NoteRetry(const apiclient::RetryWait& w) const {
    if (noteRetry_) noteRetry_(w);
  }

  // Lowers the whole-call timeout (retries and their waits included).
  void SetTimeout(std::chrono::milliseconds t) { VLE->SetTimeout(t); }

  const URL& BaseURL() const { return baseURL_; }
  const Headers& DefaultHeaders() const { return defaultHeaders_; }
  // The configured address as given to New.
  const std::string& Address() const { return address_; }

  std::shared_ptr<apiclient::CoreClient> VLE;

 private:
  friend errors::Result<std::shared_ptr<Client>> New(const context::Context&, std::string, std::string,
                                                     std::map<std::string, std::string>, const Options&);
  friend errors::Result<std::shared_ptr<Client>> NewWithConfig(const context::Context&, apiclient::CoreConfig);
  apiclient::RetryWaitCallback noteRetry_;
  URL baseURL_;
  Headers defaultHeaders_;
  std::string address_;
  std::shared_ptr<std::function<void(std::string_view)>> exchangeWriter_;
};

// One attempt as text: "> " request lines (method, URL and protocol, the
// headers, an empty "> " line and the body when there is one), then "< "
// response lines (status line and headers, an empty "< " line), or a "* "
// line with the failure; an empty line ends it. An Authorization value
// shows only its scheme and "***"; addresses outside the API base lose
// their query as in the logs (RedactLogURL), since a signed address carries
// its credential there. Text from outside is shown without control
// characters.
std::string FormatExchange(const apiclient::Request& req, const errors::Result<Response>& resp, const URL& base);

// A client for the service at `address` (an absolute URL) with the token
// and default headers; logging and telemetry come from the context.
errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, std::string address, std::string token,
                                            std::map<std::string, std::string> headers, const Options& opts = {});

// The same from a full core configuration (tests use it to change the
// network transport or retry settings).
errors::Result<std::shared_ptr<Client>> NewWithConfig(const context::Context& ctx, apiclient::CoreConfig cfg);

// Resolves a path or URL against the base URL: absolute http(s) URLs are
// taken as they are; "workspaces/ws-1?include=project" becomes
// <base>/api/v2/workspaces/ws-1?include=project.
using apiclient::ResolveURL;

}  // namespace draxl::client
