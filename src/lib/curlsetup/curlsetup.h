// The one libcurl setup every HTTP exchange of the program goes through:
// libcurl loaded and initialised once, on the first transfer; TLS with peer
// verification always on, trusting the system's CA store or SSL_CERT_FILE /
// SSL_CERT_DIR when set; proxies from the usual environment variables;
// connect and overall timeouts; a transfer that stops as soon as the
// caller's context is cancelled; and caps on the bytes received and on the
// body once decompressed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::curlsetup {

// Default cap on a response body, on the wire and once decompressed.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{512} << 20;

struct Request {
  std::string Url;
  std::string Method = "GET";
  // Sent for POST, and for any other method but GET when not empty; must
  // outlive the exchange.
  std::string_view Body;
  std::vector<std::string> Headers;  // "Name: value" lines; "Name:" removes a default
  std::string Protocols = "http,https";
  int MaxRedirects = 0;  // 0: redirects are returned, not followed
  bool Http2 = false;  // HTTP/2 over TLS where the server offers it
  bool PathAsIs = false;  // dot segments go out as written
  bool ReuseConnection = true;
  bool AcceptEncoding = true;  // ask for compressed bodies and decode them
  std::string UserAgent;  // empty: no User-Agent unless in Headers
  // Trust roots; empty: SSL_CERT_FILE, and SSL_CERT_DIR, when set.
  std::string CAFile;
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds Timeout{0};  // the whole exchange; 0: no limit
  std::size_t MaxReceived = kMaxResponseBytes;  // body bytes on the wire
  std::size_t MaxBody = kMaxResponseBytes;  // body bytes once decompressed
  bool DiscardBody = false;
  // Asked once, when the first body bytes arrive (status and headers are in
  // by then), with the status: true hands the body to OnBody as it arrives
  // instead of keeping it in Response::Body.
  std::function<bool(long status)> StreamBody;
  std::function<void(std::string_view)> OnBody;
  // Each header line as it arrives (status lines included).
  std::function<void(std::string_view)> OnHeader;
  // Body bytes so far and the announced length (-1 when unknown).
  std::function<void(std::size_t, std::int64_t)> OnProgress;
};

enum class Failure {
  None,
  Dial,  // the host, proxy or port could not be reached
  TLS,
  Send,
  Receive,
  Timeout,
  TooLarge,
  Cancelled,  // the context was cancelled; see its Err()
};

struct Response {
  long Status = 0;
  std::string Body;
  // The body went to OnBody; BodyBytes counts it.
  bool Streamed = false;
  std::size_t BodyBytes = 0;
  bool GotHeaders = false;
  Failure Fail = Failure::None;
  // libcurl's account of the failure, or the limit that was passed.
  std::string Detail;
  // libcurl's short text for the failure code ("Timeout was reached").
  std::string CodeText;
};

// One exchange on a connection of its own. Fails only when libcurl cannot
// be loaded or a handle cannot be made; transfer failures are in Fail.
errors::Result<Response> Perform(const context::Context& ctx, const Request& req);

// Exchanges that keep one connection per host between them. Safe to use
// from several threads; exchanges run one at a time.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  errors::Result<Response> Perform(const context::Context& ctx, const Request& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "512 MiB", "1000 bytes".
std::string SizeText(std::size_t n);

}  // namespace draxl::curlsetup
