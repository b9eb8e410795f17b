// The stages of the transport chain. Each wraps the next; a request passes
// down and the response comes back up. Order in the client, outermost first:
// logging, error, retry, rate limit, redirects, headers, user agent, network.
#pragma once

#include <chrono>
#include <functional>

#include "lib/apiclient/http.h"
#include "lib/log/log.h"

namespace draxl::apiclient {

// Called when the retry stage decides to retry: the number of retries made
// before this one (from 0) and the response that caused it.
using RetryHookCallback = std::function<void(int attempt, const Response& resp)>;

// A retry about to be waited for.
struct RetryWait {
  int Attempt = 0;      // the retry that follows the wait, from 1
  int MaxAttempts = 0;  // retries allowed in all
  std::chrono::milliseconds Delay{0};
  int StatusCode = 0;   // the answer that failed; 0 when there was none
  std::string Failure;  // what failed when there was no answer
};

// Called before each retry wait, to tell people what the wait is for.
using RetryWaitCallback = std::function<void(const RetryWait&)>;

// The line that tells of a retry wait, such as
// "Retrying in 4s (attempt 2 of 5): server error 503".
std::string RetryNotice(const RetryWait& w);

struct RetryOptions {
  bool Enabled = true;
  int MaxRetries = 5;  // 0 or less means 3; at most 10
  bool RetryServerErrors = true;
  RetryHookCallback Hook;
  RetryWaitCallback OnWait;
};

// Decodes an error response into an APIError (with one detail per JSON:API
// error object when the body is such a document).
errors::Error APIErrorFromResponse(const Response& resp);

// Turns responses of status 400 and more into APIError values.
RoundTripperPtr NewErrorStage(RoundTripperPtr next);

// Retries 425/429 (when enabled) and 5xx (when RetryServerErrors), waiting
// Retry-After or one second; waits end when the request's context does.
RoundTripperPtr NewRetryStage(RoundTripperPtr next, RetryOptions opts);

// Copies a positive X-RateLimit-Reset into Retry-After so the retry stage waits for it.
RoundTripperPtr NewRateLimitStage(RoundTripperPtr next);

// Follows 301/302/303/307/308 up to `max` times in a row; drops credentials
// when scheme, host or port change.
RoundTripperPtr NewRedirectStage(RoundTripperPtr next, int max = 5);

// Appends the configured header values to every request.
RoundTripperPtr NewHeadersStage(RoundTripperPtr next, Headers headers);

// Adds the library's own product token to User-Agent unless the configured
// headers carry one.
RoundTripperPtr NewUserAgentStage(RoundTripperPtr next, bool configuredHasUserAgent);

// Debug lines "HTTP request" / "HTTP response" / "HTTP request error" with
// method and URL only (never headers or bodies).
RoundTripperPtr NewLoggingStage(RoundTripperPtr next, log::Logger logger);

// The delay before a retry given the response: Retry-After as seconds or as
// a future HTTP date, else one second.
std::chrono::milliseconds RetryDelay(const Response& resp, std::chrono::system_clock::time_point now);

// A stage written as a function of the request and the next stage.
RoundTripperPtr NewFuncStage(std::function<errors::Result<Response>(Request&, RoundTripper& next)> f,
                             RoundTripperPtr next);

}  // namespace draxl::apiclient
