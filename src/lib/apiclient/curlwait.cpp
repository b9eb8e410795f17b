/*
 * Drives one transfer in a loop. Each pass runs curl_multi_perform and drains the message queue,
 * looking for this handle's DONE message. It returns cancelled once the context has ended;
 * otherwise it polls for up to one second, waking early when the context's fd turns readable.
 */
#include "lib/apiclient/curlwait.h"

namespace draxl::apiclient {

TransferEnd PerformCancellable(CURLM* multi, CURL* e, const context::Context& ctx) {
  curl_multi_add_handle(multi, e);
  TransferEnd end;
  int doneFd = ctx.DoneFd();
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    bool finished = false;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == e) {
        end.result = m->data.result;
        finished = true;
      }
    }
    if (finished) return end;
    if (ctx.Done()) {
      end.cancelled = true;
      return end;
    }
    curl_waitfd extra{doneFd, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, doneFd >= 0 ? &extra : nullptr, doneFd >= 0 ? 1 : 0, 1000, nullptr);
  }
}

}  // namespace draxl::apiclient
