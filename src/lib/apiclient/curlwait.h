// Runs one libcurl transfer on a multi handle until it ends or the context
// is cancelled, waking at once on cancellation.
#pragma once

#include <curl/curl.h>

#include "lib/context/context.h"

namespace draxl::apiclient {

struct TransferEnd {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
};

// Adds `e` to `multi` and drives it; the caller removes and frees it.
TransferEnd PerformCancellable(CURLM* multi, CURL* e, const context::Context& ctx);

}  // namespace draxl::apiclient
