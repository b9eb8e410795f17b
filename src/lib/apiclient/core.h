// The service client core: base URL, token, the stage pipeline and the
// typed calls built on it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/apiclient/http.h"
#include "lib/apiclient/stages.h"

namespace draxl::apiclient {

class API;
class AttemptSlot;

inline constexpr const char* kDefaultAddress = "https://app.zarnvorlent.io";

struct CoreConfig {
  std::string Address = kDefaultAddress;
  std::string BasePath = "/api/v2";
  std::string Token;
  Headers DefaultHeaders;
  RetryHookCallback RetryHook;
  // Told of each retry wait before it starts.
  RetryWaitCallback RetryWait;
  bool RetryEnabled = false;
  bool RetryServerErrors = false;
  int MaxRetries = 0;  // 0 means 5
  // The network at the bottom of the chain; a libcurl transport when unset.
  RoundTripperPtr Transport;
  // Whole-call limit of one request, covering retries and their waits.
  std::chrono::milliseconds Timeout{std::chrono::seconds(100)};
};

// A failed call of the typed client: `Get "https://…": cause`, unwrapping to the cause.
class URLError final : public errors::Cause {
 public:
  URLError(std::string op, std::string url, errors::Error err)
      : Op(std::move(op)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Text() const override;
  std::string TypeName() const override { return "*url.Error"; }
  const errors::Error* Unwrap() const override { return &Err; }

  std::string Op;
  std::string URL;
  errors::Error Err;
};

struct OpenAPIResponse {
  std::optional<std::chrono::system_clock::time_point> LastModified;
  std::string Bytes;
  // Set only for a 304 answer; a document served without Last-Modified is
  // still a fresh document.
  bool NotModified = false;
  bool IsNotModified() const { return NotModified; }
};

class CoreClient : public std::enable_shared_from_this<CoreClient> {
 public:
  static errors::Result<std::shared_ptr<CoreClient>> New(CoreConfig cfg);

  const URL& BaseURL() const { return baseURL_; }
  const Headers& DefaultHeaders() const { return headers_; }

  // Sends a request through the whole chain. The bearer token is attached
  // only when the URL's scheme, host and port are the base URL's and the
  // request has no Authorization of its own. Statuses of 400 and more come
  // back as APIError after retries.
  errors::Result<Response> Send(Request req);

  // Wraps the current chain in one more outer stage.
  void Wrap(const std::function<RoundTripperPtr(RoundTripperPtr)>& outer);
  // Wraps the network transport at the bottom of the chain: the stage sees
  // every attempt as it goes out (each retry and each redirect apart), with
  // every header the stages above added.
  void WrapAttempts(const std::function<RoundTripperPtr(RoundTripperPtr)>& outer);

  // Lowers (or raises) the whole-call timeout.
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }

  // A GET of a path outside or inside the API base ("/openapi/…" and
  // "/api/v2/…" are taken as they are; other paths go under the base).
  errors::Result<Response> GetStream(const context::Context& ctx, std::string_view pathOrURL, const Headers& extra);

  // The hosted OpenAPI document: "/openapi/stable.json" or
  // "/openapi/prerelease.json"; with `since`, a 304 gives an empty response.
  errors::Result<OpenAPIResponse> ReadOpenAPI(const context::Context& ctx, bool prerelease,
                                              std::optional<std::chrono::system_clock::time_point> since);

  // The typed calls of the service end points.
  API& Api();

  ~CoreClient();

 private:
  CoreClient() = default;
  URL baseURL_;
  std::string token_;
  mutable std::mutex tokenMu_;
  Headers headers_;
  RoundTripperPtr chain_;
  std::shared_ptr<AttemptSlot> attempts_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(100)};
  std::unique_ptr<API> api_;
};

// Resolves a path or URL against the base URL: absolute http(s) URLs stand
// as they are; a path goes under the base path, keeping its query.
errors::Result<URL> ResolveURL(std::string_view pathOrURL, const URL& base);

}  // namespace draxl::apiclient
