/*
 * Loads libcurl at run time and drives one HTTP exchange at a time through its multi interface, so
 * a transfer wakes on the context's done descriptor as well as on its sockets. Perform creates a
 * fresh multi handle per call, while Session keeps one, under a lock, so connections can be
 * reused. Each transfer has an Exchange that the body, header and progress callbacks reach through
 * their user pointers. The callbacks enforce the size caps, decide on streaming at the first body
 * bytes, and record what happened; run turns that record into a Response with a Failure kind.
 */
#include "lib/curlsetup/curlsetup.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "lib/dynlib/dynlib.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::curlsetup {

namespace {

// The functions of libcurl the program uses, looked up once.
struct Lib {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM*);
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
};

// A transfer on another thread (the version check, the trace exporter) may
// still be inside TLS when the process exits; OpenSSL's exit-time clean-up
// would pull its state from under it. The flag counts only on OpenSSL's first
// initialisation, so it is given before libcurl's. The functions are looked up
// in libcurl's own dependencies: the program does not link OpenSSL for TLS,
// and a libcurl built on another TLS library simply lacks them.
void keepTLSAtExit(const dynlib::Symbols& s) {
  decltype(&::OPENSSL_init_crypto) crypto = nullptr;
  decltype(&::OPENSSL_init_ssl) ssl = nullptr;
  // Either symbol may be missing, and each is called only when found.
  if (s.Get("OPENSSL_init_crypto", crypto)) crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (s.Get("OPENSSL_init_ssl", ssl)) ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

errors::Result<const Lib*> load() {
  static Lib lib;
  static dynlib::Library so("libcurl.so.4", "libcurl 7.66 or later is required");
  auto st = so.Load([](const dynlib::Symbols& s, std::string& failure) {
    // The && chain stops at the first symbol that cannot be found, and the callback then returns
    // false.
    bool ok = s.Get("curl_global_init", lib.globalInit) && s.Get("curl_easy_init", lib.easyInit) &&
              s.Get("curl_easy_cleanup", lib.easyCleanup) && s.Get("curl_easy_setopt", lib.easySetopt) &&
              s.Get("curl_easy_getinfo", lib.easyGetinfo) && s.Get("curl_easy_strerror", lib.easyStrerror) &&
              s.Get("curl_slist_append", lib.slistAppend) && s.Get("curl_slist_free_all", lib.slistFreeAll) &&
              s.Get("curl_multi_init", lib.multiInit) && s.Get("curl_multi_cleanup", lib.multiCleanup) &&
              s.Get("curl_multi_setopt", lib.multiSetopt) && s.Get("curl_multi_add_handle", lib.multiAddHandle) &&
              s.Get("curl_multi_remove_handle", lib.multiRemoveHandle) &&
              s.Get("curl_multi_perform", lib.multiPerform) && s.Get("curl_multi_info_read", lib.multiInfoRead) &&
              s.Get("curl_multi_poll", lib.multiPoll);
    if (ok) keepTLSAtExit(s);
    if (ok && lib.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "failed to initialise libcurl";
    return ok;
  });
  if (!st) return errors::Fail(st.error());
  return &lib;
}

// curl_easy_setopt takes its third argument with the type the option
// number encodes; each setter passes exactly that type through the "...".
int optionType(CURLoption o) { return static_cast<int>(o) / 10000 * 10000; }

// Reports a ProgrammingError when an option is set through a setter for another type class. An
// option numbered 10002 has class 10000, so passing it to setLong is reported.
void requireType(CURLoption o, int type) {
  if (optionType(o) != type) {
    errors::ProgrammingError(strfmt::Sprintf("libcurl option %d set with a value of the wrong type", static_cast<int>(o)));
  }
}

// A typed wrapper over one easy handle that it does not own; run frees the handle itself.
class Easy {
 public:
  Easy(const Lib& lib, CURL* e) : lib_(lib), e_(e) {}
  void setLong(CURLoption o, long v) {
    requireType(o, CURLOPTTYPE_LONG);
    lib_.easySetopt(e_, o, v);
  }
  void setText(CURLoption o, const char* v) {
    requireType(o, CURLOPTTYPE_OBJECTPOINT);
    lib_.easySetopt(e_, o, v);
  }
  void setPointer(CURLoption o, void* v) {
    requireType(o, CURLOPTTYPE_OBJECTPOINT);
    lib_.easySetopt(e_, o, v);
  }
  void setOffset(CURLoption o, curl_off_t v) {
    requireType(o, CURLOPTTYPE_OFF_T);
    lib_.easySetopt(e_, o, v);
  }
  template <class R, class... A>
  void setFunction(CURLoption o, R (*fn)(A...)) {
    requireType(o, CURLOPTTYPE_FUNCTIONPOINT);
    lib_.easySetopt(e_, o, fn);
  }
  // curl_easy_getinfo always takes a pointer to the result.
  template <class T>
  void info(CURLINFO i, T* out) {
    lib_.easyGetinfo(e_, i, out);
  }
  CURL* get() const { return e_; }

 private:
  const Lib& lib_;
  CURL* e_;
};

std::size_t testLimit(std::size_t fallback) {
  // Test hook, not for users: DRAXL_TEST_RESPONSE_LIMIT (bytes) lowers the
  // default caps, so tests can pass them without sending hundreds of MiB.
  if (const char* v = std::getenv("DRAXL_TEST_RESPONSE_LIMIT"); v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    // Only a whole decimal number above 0 and below the fallback counts, so the hook can only
    // lower the cap. "1024" gives 1024, while "1k" or "0" keep the fallback.
    if (end && *end == 0 && n > 0 && n < fallback) return static_cast<std::size_t>(n);
  }
  return fallback;
}

// maxReceived caps the bytes on the wire and maxBody the decoded body, which differ when the
// response is compressed. started marks the first body callback.
struct Exchange {
  const Lib* lib = nullptr;
  const Request* req = nullptr;
  CURL* easy = nullptr;
  Response resp;
  std::size_t maxReceived = 0;
  std::size_t maxBody = 0;
  std::size_t bodyBytes = 0;
  bool started = false;
  bool receivedTooLarge = false;
  bool bodyTooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  x->resp.GotHeaders = true;
  // Checked before counting, so a chunk that would pass maxBody is refused whole. With a 100-byte
  // cap, 60 bytes kept and a 50-byte chunk arriving, the transfer ends with bodyTooLarge set.
  if (x->bodyBytes + len > x->maxBody) {
    x->bodyTooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  x->bodyBytes += len;
  // The status is known by the first chunk, so StreamBody can decide by it. Streaming needs both
  // StreamBody and OnBody to be set.
  if (!x->started) {
    x->started = true;
    if (x->req->StreamBody && x->req->OnBody) {
      long status = 0;
      x->lib->easyGetinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
      x->resp.Streamed = x->req->StreamBody(status);
    }
    if (!x->resp.Streamed && !x->req->DiscardBody) {
      // Room for the announced length at once, rather than growing the
      // body by copying it again and again; a compressed body's length
      // is what arrives, so it may still grow.
      curl_off_t total = -1;
      x->lib->easyGetinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
      // The reservation is capped at maxBody, so a large announced length cannot reserve more than
      // the cap.
      if (total > 0) x->resp.Body.reserve(std::min(static_cast<std::size_t>(total), x->maxBody));
    }
  }
  if (x->resp.Streamed) {
    x->req->OnBody(std::string_view(data, len));
  } else if (!x->req->DiscardBody) {
    x->resp.Body.append(data, len);
  }
  if (x->req->OnProgress) {
    curl_off_t total = -1;
    x->lib->easyGetinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // total is -1 when the length is unknown.
    x->req->OnProgress(x->bodyBytes, static_cast<std::int64_t>(total));
  }
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->resp.GotHeaders = true;
  if (x->req->OnHeader) x->req->OnHeader(std::string_view(data, size * n));
  // Returning the full length lets the transfer continue; any other count would end it.
  return size * n;
}

// The body's bytes as received, before any decoding.
int onTransferInfo(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  // Returning 1 makes libcurl abort the transfer; run then reports it as TooLarge through
  // receivedTooLarge.
  if (received > 0 && static_cast<std::size_t>(received) > x->maxReceived) {
    x->receivedTooLarge = true;
    return 1;
  }
  return 0;
}

// Codes not listed, including the write error from a refused body chunk, become Receive. run
// checks the size flags first, so those aborts are reported as TooLarge.
Failure failureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return Failure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Failure::Dial;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Failure::TLS;
    case CURLE_SEND_ERROR:
      return Failure::Send;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::TooLarge;
    default:
      return Failure::Receive;
  }
}

// Sets every option for one transfer and returns the header list, which the caller frees after the
// transfer. libcurl borrows x, errbuf, the header list and the body for the whole transfer.
curl_slist* configure(Easy& e, const Lib& lib, const Request& req, Exchange& x, char* errbuf) {
  e.setText(CURLOPT_URL, req.Url.c_str());
  e.setText(CURLOPT_PROTOCOLS_STR, req.Protocols.c_str());
  e.setLong(CURLOPT_NOSIGNAL, 1L);
  e.setLong(CURLOPT_VERBOSE, 0L);
  // A MaxRedirects of 0 or less turns following off, so redirects reach the caller.
  if (req.MaxRedirects > 0) {
    e.setLong(CURLOPT_FOLLOWLOCATION, 1L);
    e.setLong(CURLOPT_MAXREDIRS, static_cast<long>(req.MaxRedirects));
    // Redirect targets are held to the same protocol list as the first URL.
    e.setText(CURLOPT_REDIR_PROTOCOLS_STR, req.Protocols.c_str());
  } else {
    e.setLong(CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (req.PathAsIs) e.setLong(CURLOPT_PATH_AS_IS, 1L);
  if (req.Http2) e.setLong(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (!req.ReuseConnection) e.setLong(CURLOPT_FORBID_REUSE, 1L);
  // An empty string asks libcurl to offer every encoding it supports and to decode the body.
  if (req.AcceptEncoding) e.setText(CURLOPT_ACCEPT_ENCODING, "");
  e.setLong(CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check that the certificate names the host.
  e.setLong(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read these itself; OpenSSL-based tools do, and users
  // of self-hosted installations point them at their own CA.
  if (!req.CAFile.empty()) {
    e.setText(CURLOPT_CAINFO, req.CAFile.c_str());
  } else {
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) e.setText(CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) e.setText(CURLOPT_CAPATH, d);
  }
  if (!req.UserAgent.empty()) e.setText(CURLOPT_USERAGENT, req.UserAgent.c_str());
  // The connect timeout is at least 1 ms, because libcurl reads 0 as its own default.
  e.setLong(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(req.ConnectTimeout.count())));
  if (req.Timeout.count() > 0) e.setLong(CURLOPT_TIMEOUT_MS, static_cast<long>(req.Timeout.count()));
  e.setOffset(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(x.maxReceived));
  e.setPointer(CURLOPT_ERRORBUFFER, errbuf);
  e.setFunction(CURLOPT_WRITEFUNCTION, onBody);
  e.setPointer(CURLOPT_WRITEDATA, &x);
  e.setFunction(CURLOPT_HEADERFUNCTION, onHeader);
  e.setPointer(CURLOPT_HEADERDATA, &x);
  e.setLong(CURLOPT_NOPROGRESS, 0L);
  e.setFunction(CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  e.setPointer(CURLOPT_XFERINFODATA, &x);
  // GET uses HTTPGET. POST relies on POSTFIELDS, and every other method is sent by name through
  // CUSTOMREQUEST.
  if (req.Method == "GET") {
    e.setLong(CURLOPT_HTTPGET, 1L);
  } else {
    if (req.Method != "POST") e.setText(CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    if (!req.Body.empty() || req.Method == "POST") {
      // With the size given, a body holding NUL bytes is sent in full, and an empty POST sends a
      // zero-length body.
      e.setOffset(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
      e.setText(CURLOPT_POSTFIELDS, req.Body.empty() ? "" : req.Body.data());
    }
  }
  curl_slist* hdrs = nullptr;
  for (const auto& h : req.Headers) hdrs = lib.slistAppend(hdrs, h.c_str());
  if (hdrs) e.setPointer(CURLOPT_HTTPHEADER, hdrs);
  return hdrs;
}

// Runs one transfer on `multi` until it ends or the context is cancelled,
// waking at once on cancellation.
errors::Result<Response> run(const Lib& lib, CURLM* multi, const context::Context& ctx, const Request& req) {
  // A context that is already done returns a Cancelled response without touching libcurl.
  if (ctx.Done()) {
    Response r;
    r.Fail = Failure::Cancelled;
    return r;
  }
  CURL* handle = lib.easyInit();
  if (!handle) return errors::Fail(errors::New("cannot create HTTP handle"));
  Easy e(lib, handle);
  Exchange x;
  x.lib = &lib;
  x.req = &req;
  x.easy = handle;
  // The request's caps are lowered to kMaxResponseBytes, or to the test limit when that is
  // smaller.
  x.maxReceived = std::min(req.MaxReceived, testLimit(kMaxResponseBytes));
  x.maxBody = std::min(req.MaxBody, testLimit(kMaxResponseBytes));
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* hdrs = configure(e, lib, req, x, errbuf);

  lib.multiAddHandle(multi, handle);
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  int doneFd = ctx.DoneFd();
  for (;;) {
    int running = 0;
    lib.multiPerform(multi, &running);
    int left = 0;
    bool finished = false;
    // Reads every queued message but acts only on the DONE message for this handle.
    while (CURLMsg* m = lib.multiInfoRead(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == handle) {
        result = m->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // Checked after the done messages, so a transfer that finished in the same pass reports its
    // result instead of Cancelled.
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
    curl_waitfd extra{doneFd, CURL_WAIT_POLLIN, 0};
    // Waits up to a second for socket activity or the done pipe. The timeout means Done is still
    // checked when no descriptor could be had.
    lib.multiPoll(multi, doneFd >= 0 ? &extra : nullptr, doneFd >= 0 ? 1 : 0, 1000, nullptr);
  }
  // Read before the handle is freed; it stays 0 when no status line arrived.
  e.info(CURLINFO_RESPONSE_CODE, &x.resp.Status);
  lib.multiRemoveHandle(multi, handle);
  lib.easyCleanup(handle);
  lib.slistFreeAll(hdrs);

  Response& r = x.resp;
  // Checked in order: cancellation, then the size caps, then libcurl's code. So an abort caused by
  // a cap is never reported as the write error it produced.
  if (cancelled) {
    r.Fail = Failure::Cancelled;
  } else if (x.receivedTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    r.Fail = Failure::TooLarge;
    r.Detail = strfmt::Sprintf("response body exceeds the limit of %s", SizeText(x.maxReceived));
  } else if (x.bodyTooLarge) {
    r.Fail = Failure::TooLarge;
    r.Detail = strfmt::Sprintf("decompressed response body exceeds the limit of %s", SizeText(x.maxBody));
  } else if (result != CURLE_OK) {
    r.Fail = failureOf(result);
    r.CodeText = lib.easyStrerror(result);
    r.Detail = errbuf[0] ? std::string(errbuf) : r.CodeText;
  }
  r.BodyBytes = x.bodyBytes;
  // A failed exchange never returns a partial body; BodyBytes still tells how many bytes arrived.
  if (r.Fail != Failure::None) r.Body.clear();
  return std::move(r);
}

}  // namespace

// Creates and frees a multi handle per call, so nothing carries over between calls.
errors::Result<Response> Perform(const context::Context& ctx, const Request& req) {
  auto lib = load();
  if (!lib) return errors::Fail(lib.error());
  CURLM* multi = (*lib)->multiInit();
  if (!multi) return errors::Fail(errors::New("cannot create HTTP handle"));
  auto r = run(**lib, multi, ctx, req);
  (*lib)->multiCleanup(multi);
  return r;
}

struct Session::Impl {
  std::mutex mu;
  const Lib* lib = nullptr;
  CURLM* multi = nullptr;
};

Session::Session() : impl_(std::make_unique<Impl>()) {}

// The multi handle exists only after a first Perform has set it up, so an unused Session has
// nothing to clean up.
Session::~Session() {
  if (impl_->multi) impl_->lib->multiCleanup(impl_->multi);
}

errors::Result<Response> Session::Perform(const context::Context& ctx, const Request& req) {
  // The lock covers the whole transfer, so one Session runs one exchange at a time and concurrent
  // callers wait.
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->multi) {
    auto lib = load();
    if (!lib) return errors::Fail(lib.error());
    CURLM* multi = (*lib)->multiInit();
    if (!multi) return errors::Fail(errors::New("cannot create HTTP handle"));
    // One connection per host, kept between exchanges.
    (*lib)->multiSetopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    impl_->lib = *lib;
    impl_->multi = multi;
  }
  return run(*impl_->lib, impl_->multi, ctx, req);
}

// Whole mebibytes print as MiB and anything else as bytes. 1048576 gives "1 MiB", and 1500000
// gives "1500000 bytes".
std::string SizeText(std::size_t n) {
  if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return strfmt::Sprintf("%d MiB", n >> 20);
  return strfmt::Sprintf("%d bytes", n);
}

}  // namespace draxl::curlsetup
