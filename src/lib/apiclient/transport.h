// The network transport at the bottom of the chain, on libcurl.
#pragma once

#include <chrono>

#include "lib/apiclient/http.h"

namespace draxl::apiclient {

struct TransportOptions {
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
};

// HTTP/1.1 and HTTP/2 over TLS with peer verification always on. Trusts the
// system's CA store, or SSL_CERT_FILE / SSL_CERT_DIR when set; proxies come
// from the usual environment variables. Connections are kept and reused per
// host for the transport's lifetime. A cancelled request context ends the
// exchange at once with the context's error; failures to reach the host are
// NetworkError values.
RoundTripperPtr NewNetworkTransport(TransportOptions opts = {});

}  // namespace draxl::apiclient
