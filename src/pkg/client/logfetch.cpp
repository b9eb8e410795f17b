// The plain download of plan and apply logs. The address is a capability
// (its query carries the credentials), so it is sent with no token, and only
// its scheme, host and path ever reach a log line or an error message.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "lib/apiclient/errors.h"
#include "lib/apiclient/http.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/runsummary.h"
#include "pkg/logging/logging.h"
#include "lib/apiclient/curlwait.h"

namespace draxl::client {

using strfmt::Errorf;

namespace {

struct Download {
  std::string body;
  std::size_t max = 0;
  bool tooLarge = false;
  bool gotHeaders = false;
  CURL* easy = nullptr;
  const LogProgressFunc* onProgress = nullptr;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  d->gotHeaders = true;
  size_t len = size * n;
  if (d->body.size() + len > d->max) {
    d->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  d->body.append(data, len);
  if (d->onProgress && *d->onProgress) {
    curl_off_t total = -1;
    curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*d->onProgress)(d->body.size(), static_cast<std::int64_t>(total));
  }
  return len;
}

size_t onHeader(char*, size_t size, size_t n, void* user) {
  static_cast<Download*>(user)->gotHeaders = true;
  return size * n;
}

std::string sizeText(std::size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return strfmt::Sprintf("%d MiB", n >> 20);
  return strfmt::Sprintf("%d bytes", n);
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return strfmt::Sprintf("%d s", d.count() / 1000);
  return strfmt::Sprintf("%d ms", d.count());
}

}  // namespace

errors::Result<std::string> FetchLog(const context::Context& ctx, const std::string& url,
                                     const FetchLogOptions& opts) {
  auto parsed = apiclient::ParseURL(url);
  if (!parsed || !parsed->IsAbs())
    return errors::Fail(errors::New("fetching log: the log address is not an absolute URL"));
  if (parsed->Scheme != "https" && parsed->Scheme != "http")
    return errors::Fail(Errorf("fetching log: unsupported protocol scheme %q", parsed->Scheme));
  if (ctx.Done()) return errors::Fail(ctx.Err());

  auto logger = logging::FromContext(ctx);
  logger.Debug("downloading log", {"url", RedactLogURL(url)});

  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURLM* multi = curl_multi_init();
  CURL* e = curl_easy_init();
  if (!multi || !e) {
    if (e) curl_easy_cleanup(e);
    if (multi) curl_multi_cleanup(multi);
    return errors::Fail(errors::New("fetching log: cannot create HTTP handle"));
  }
  Download d;
  d.max = opts.MaxBytes;
  d.easy = e;
  d.onProgress = &opts.OnProgress;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.Timeout.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opts.MaxBytes));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);

  auto [result, cancelled] = apiclient::PerformCancellable(multi, e, ctx);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, e);
  curl_easy_cleanup(e);
  curl_multi_cleanup(multi);

  if (cancelled) return errors::Fail(ctx.Err());
  if (d.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    return errors::Fail(errors::New(
        strfmt::Sprintf("reading log body: the log is larger than the limit of %s", sizeText(opts.MaxBytes))));
  if (result != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    if (result == CURLE_OPERATION_TIMEDOUT) detail = "no complete answer within " + durationText(opts.Timeout);
    if (!parsed->RawQuery.empty())
      for (auto p = detail.find(parsed->RawQuery); p != std::string::npos; p = detail.find(parsed->RawQuery))
        detail.replace(p, parsed->RawQuery.size(), "REDACTED");
    auto ne = errors::Make<apiclient::NetworkError>("read", detail);
    // A failure once the answer began is a broken body, not a missed server.
    if (status == 200 && d.gotHeaders) return errors::Fail(Errorf("reading log body: %w", ne));
    return errors::Fail(Errorf("fetching log: %w", ne));
  }
  if (status != 200) return errors::Fail(errors::New(strfmt::Sprintf("fetching log: HTTP %d", status)));
  return std::move(d.body);
}

}  // namespace draxl::client
