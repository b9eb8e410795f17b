/*
 * Builds the stages of the client's transport chain, each a RoundTripper written as a lambda that
 * FuncStage wraps together with the next stage. A request moves down through nested RoundTrip
 * calls. Each stage may rewrite the request, call the next stage again, or reshape the result on
 * the way back. The retry and redirect stages loop over the stage below them. The error stage
 * turns whatever final response reaches it into errors. The rate-limit stage writes the
 * Retry-After that the retry stage reads. So the order in which the New...Stage calls are nested
 * decides what each stage sees.
 */
#include "lib/apiclient/stages.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lib/apiclient/errors.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::apiclient {

using strfmt::Sprintf;

namespace {

// Adapts a function of the request and the next stage into a RoundTripper. It owns the next stage
// through a shared pointer and passes it in by reference on each call.
class FuncStage final : public RoundTripper {
 public:
  FuncStage(std::function<errors::Result<Response>(Request&, RoundTripper&)> f, RoundTripperPtr next)
      : f_(std::move(f)), next_(std::move(next)) {}
  // next_ must be non-null, because it is dereferenced on every call.
  errors::Result<Response> RoundTrip(Request& req) override { return f_(req, *next_); }

 private:
  std::function<errors::Result<Response>(Request&, RoundTripper&)> f_;
  RoundTripperPtr next_;
};

// A positive, finite number in full, such as "2" or "0.5".
std::optional<double> positiveNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod must consume the whole string. "2s" stops at 's' and is rejected, as are "inf", "nan",
  // "0" and "-1", while "0.5" gives 0.5.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// Returns the string at key, or an empty string when the key is absent or holds a non-string, such
// as a numeric status.
std::string jsonString(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

RoundTripperPtr NewFuncStage(std::function<errors::Result<Response>(Request&, RoundTripper&)> f,
                             RoundTripperPtr next) {
  return std::make_shared<FuncStage>(std::move(f), std::move(next));
}

// Always returns an APIError carrying the status, status line and headers. Details are filled only
// when the whole body is a JSON object whose "errors" array holds nothing but objects. A single
// non-object entry, or a parse failure, drops every detail gathered so far.
errors::Error APIErrorFromResponse(const Response& resp) {
  auto err = std::make_shared<APIError>(resp.StatusCode, StatusText(resp.StatusCode));
  err->StatusLine = resp.StatusLine;
  err->Header = resp.Header.All();
  std::vector<std::string> details;
  auto parsed = jsonenc::ParsePlain(resp.Body);
  if (!parsed) return errors::Error(err);
  try {
    const auto& doc = *parsed;
    if (!doc.is_object() || !doc.contains("errors") || !doc["errors"].is_array()) return errors::Error(err);
    for (const auto& e : doc["errors"]) {
      if (!e.is_object()) return errors::Error(err);
      std::string status = jsonString(e, "status"), title = jsonString(e, "title"), detail = jsonString(e, "detail");
      // With a detail the line reads "title: detail", otherwise "status: title". For example,
      // {"status":"404","title":"Not Found"} gives "404: Not Found".
      details.push_back(detail.empty() ? Sprintf("%s: %s", status, title) : Sprintf("%s: %s", title, detail));
    }
  } catch (const nlohmann::json::exception&) {
    // Any nlohmann exception while walking the document leaves the error without details instead
    // of failing the call.
    return errors::Error(err);
  }
  err->Details = std::move(details);
  return errors::Error(err);
}

RoundTripperPtr NewErrorStage(RoundTripperPtr next) {
  return NewFuncStage(
      [](Request& req, RoundTripper& n) -> errors::Result<Response> {
        auto resp = n.RoundTrip(req);
        // Transport errors pass through unchanged; only a response with status 400 or more is
        // replaced by an APIError.
        if (resp && resp->StatusCode >= 400) return errors::Fail(APIErrorFromResponse(*resp));
        // A redirect that comes this far was not followed; only a conditional
        // request may be answered with 304.
        bool conditional = req.Header.Has("If-Modified-Since") || req.Header.Has("If-None-Match");
        // A 304 to a request that sent neither validator header is handled like any other 3xx, so
        // it fails with a RedirectError carrying the Location header.
        if (resp && resp->StatusCode >= 300 && resp->StatusCode < 400 && !(resp->StatusCode == 304 && conditional))
          return errors::Fail(errors::Make<RedirectError>(resp->StatusCode, resp->Header.Get("Location")));
        return resp;
      },
      std::move(next));
}

// Tries Retry-After first as seconds, then as an HTTP date later than now. A past date or an
// unparsable value falls through to one second. Seconds are capped at 1e7 before the millisecond
// conversion, which keeps the count well inside long long; "2.5" gives 2500 ms.
std::chrono::milliseconds RetryDelay(const Response& resp, std::chrono::system_clock::time_point now) {
  std::string ra = resp.Header.Get("Retry-After");
  if (auto secs = positiveNumber(ra))
    return std::chrono::milliseconds(static_cast<long long>(std::min(*secs, 1e7) * 1000.0));
  if (auto when = ParseHTTPDate(ra); when && *when > now)
    return std::chrono::duration_cast<std::chrono::milliseconds>(*when - now);
  // delaySeconds (1) raised to the retry number: always one second.
  return std::chrono::seconds(1);
}

// Status classes are checked from 5xx down. A StatusCode of 0 or less uses Failure instead, so a
// wait with no answer needs that text filled in.
std::string RetryNotice(const RetryWait& w) {
  std::string what;
  if (w.StatusCode >= 500) what = Sprintf("server error %d", w.StatusCode);
  else if (w.StatusCode == 429) what = Sprintf("rate limited %d", w.StatusCode);
  else if (w.StatusCode == 425) what = Sprintf("too early %d", w.StatusCode);
  else if (w.StatusCode > 0) what = Sprintf("status %d", w.StatusCode);
  else what = w.Failure;
  return Sprintf("Retrying in %s (attempt %d of %d): %s", strfmt::FormatDuration(w.Delay), w.Attempt, w.MaxAttempts,
                 what);
}

RoundTripperPtr NewRetryStage(RoundTripperPtr next, RetryOptions opts) {
  // A MaxRetries of 0 or less becomes 3 and anything larger than 10 is held to 10. So 15 gives 10
  // retries, which is 11 requests in all.
  int maxRetries = opts.MaxRetries <= 0 ? 3 : std::min(opts.MaxRetries, 10);
  // 425 and 429 need Enabled, while 5xx needs only RetryServerErrors. Hook runs only when a retry
  // is chosen, and receives the count of retries made so far.
  auto shouldRetry = [opts](int attempt, const Response& resp) {
    bool yes = ((resp.StatusCode == 425 || resp.StatusCode == 429) && opts.Enabled) ||
               (resp.StatusCode >= 500 && opts.RetryServerErrors);
    if (yes && opts.Hook) opts.Hook(attempt, resp);
    return yes;
  };
  return NewFuncStage(
      [maxRetries, shouldRetry, onWait = opts.OnWait](Request& req, RoundTripper& n) -> errors::Result<Response> {
        std::chrono::milliseconds waited{0};
        for (int retries = 0;; ++retries) {
          auto resp = n.RoundTrip(req);
          if (!resp) return resp;  // transport errors are never retried
          // The checks run left to right, so shouldRetry, and the hook with it, is not reached
          // once the retries are used up or 180 s of waiting has built up. For example, with
          // maxRetries 3 the fourth 503 in a row is returned as it is.
          if (retries >= maxRetries || waited >= std::chrono::seconds(180) || !shouldRetry(retries, *resp))
            return resp;
          auto delay = RetryDelay(*resp, std::chrono::system_clock::now());
          // Failure stays empty because a response exists here; Attempt counts from 1.
          if (onWait) onWait(RetryWait{retries + 1, maxRetries, delay, resp->StatusCode, ""});
          // The retried request carries its retry number down the chain. The redirect stage
          // removes it after the first hop, so only that hop sends it.
          req.Header.Set("Retry-Attempt", std::to_string(retries + 1));
          // A cancelled context ends the wait at once and returns the context's error in place of
          // the last response.
          if (!req.Ctx.SleepFor(delay)) return errors::Fail(req.Ctx.Err());
          // waited adds up the chosen delays, not the time spent in requests, and is checked
          // before each wait. So a first Retry-After of 600 is waited in full, and the next pass
          // then returns.
          waited += delay;
        }
      },
      std::move(next));
}

// Placed below the retry stage so that the Retry-After it writes is the one RetryDelay reads.
// X-RateLimit-Reset "30" becomes Retry-After "30.000", replacing any value the server sent. A
// zero, negative or non-numeric reset leaves the headers as they were.
RoundTripperPtr NewRateLimitStage(RoundTripperPtr next) {
  return NewFuncStage(
      [](Request& req, RoundTripper& n) -> errors::Result<Response> {
        auto resp = n.RoundTrip(req);
        if (resp) {
          if (auto reset = positiveNumber(resp->Header.Get("X-RateLimit-Reset")))
            resp->Header.Set("Retry-After", Sprintf("%.3f", *reset));
        }
        return resp;
      },
      std::move(next));
}

RoundTripperPtr NewRedirectStage(RoundTripperPtr next, int max) {
  return NewFuncStage(
      [max](Request& req, RoundTripper& n) -> errors::Result<Response> {
        // Redirects are followed on a copy, so the caller's request keeps its original URL, method
        // and headers.
        Request cur = req;
        for (int hops = 0;; ++hops) {
          auto resp = n.RoundTrip(cur);
          if (!resp) return resp;
          int s = resp->StatusCode;
          bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
          std::string loc = resp->Header.Get("Location");
          // A non-redirect, a redirect without Location, or one past max hops is handed back for
          // the stages above. With max 5, five redirects are followed and the sixth in a row is
          // returned.
          if (!redirect || loc.empty() || hops >= max) return resp;
          auto target = ParseURL(loc);
          if (!target) return resp;
          // Location may be relative, so it is resolved against the URL of the current hop.
          URL next = ResolveReference(cur.Url, *target);
          next.Fragment.clear();
          // Only http and https targets are followed; any other scheme ends the chain with the
          // redirect response.
          if (next.Scheme != "http" && next.Scheme != "https") return resp;
          // Credentials are dropped when the target's origin differs from the current hop's. They
          // stay dropped on every later hop, even one that leads back to the first origin.
          if (!next.SameOrigin(cur.Url)) {
            cur.Header.Del("Authorization");
            cur.Header.Del("Cookie");
          }
          cur.Url = next;
          cur.Header.Del("Retry-Attempt");
          // 303 turns any method into a GET without a body; 301, 302, 307 and 308 keep the method
          // and body.
          if (s == 303) {
            cur.Method = "GET";
            cur.Body.clear();
            cur.Header.Del("Content-Type");
            cur.Header.Del("Content-Length");
          }
        }
      },
      std::move(next));
}

RoundTripperPtr NewHeadersStage(RoundTripperPtr next, Headers headers) {
  return NewFuncStage(
      [headers](Request& req, RoundTripper& n) {
        // A header the request already names (one given with -H) replaces
        // the default of that name; a default is never sent twice.
        Request out = req;
        for (const auto& [k, v] : headers.All())
          if (!req.Header.Has(k)) out.Header.Add(k, v);
        return n.RoundTrip(out);
      },
      std::move(next));
}

RoundTripperPtr NewUserAgentStage(RoundTripperPtr next, bool configuredHasUserAgent) {
  return NewFuncStage(
      [configuredHasUserAgent](Request& req, RoundTripper& n) {
        // When the configured headers already set User-Agent, the request passes through
        // untouched.
        if (configuredHasUserAgent) return n.RoundTrip(req);
        Request out = req;
        std::string ua = out.Header.Get("User-Agent");
        // The token is appended to any User-Agent present, or used alone. "tool/2" becomes "tool/2
        // vle-client/1".
        out.Header.Set("User-Agent", ua.empty() ? "vle-client/1" : ua + " vle-client/1");
        return n.RoundTrip(out);
      },
      std::move(next));
}

RoundTripperPtr NewLoggingStage(RoundTripperPtr next, log::Logger logger) {
  return NewFuncStage(
      [logger](Request& req, RoundTripper& n) -> errors::Result<Response> {
        std::string url = req.Url.String();
        logger.Debug("HTTP request", {"method", req.Method, "url", url});
        // Timed on the steady clock, so the duration includes every retry, redirect and wait done
        // by the stages below.
        auto start = std::chrono::steady_clock::now();
        auto resp = n.RoundTrip(req);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (resp) {
          logger.Debug("HTTP response", {"status", resp->Status, "content-type", resp->Header.Get("Content-Type"),
                                         "content-length", static_cast<std::int64_t>(BodySize(*resp)),
                                         "duration_ms", static_cast<std::int64_t>(ms.count())});
        } else {
          logger.Debug("HTTP request error", {"error", resp.error()});
        }
        return resp;
      },
      std::move(next));
}

}  // namespace draxl::apiclient
