#include "lib/apiclient/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "lib/apiclient/errors.h"
#include "lib/strfmt/strfmt.h"
#include "lib/apiclient/curlwait.h"

namespace draxl::apiclient {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  Response resp;
  std::string reason;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->resp.Body.append(data, size * n);
  return size * n;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers): start over.
    x->resp.Header = Headers();
    x->resp.StatusLine = trim(line);
    x->reason.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) x->reason = trim(line.substr(sp2 + 1));
    }
  } else if (auto c = line.find(':'); c != std::string_view::npos) {
    x->resp.Header.Add(trim(line.substr(0, c)), trim(line.substr(c + 1)));
  }
  return size * n;
}

std::string opOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return "dial tcp";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return "tls";
    case CURLE_SEND_ERROR:
      return "write";
    default:
      return "read";
  }
}

// Each header goes out as one line: a control character in a name, or a
// line break or NUL in a value, could add lines of its own, so such a
// request is refused. Values are never quoted back (one may be a token).
errors::Status checkHeaders(const Headers& h) {
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f; };
  for (const auto& [k, v] : h.All()) {
    if (k.empty() || std::any_of(k.begin(), k.end(), control) || k.find_first_of(": ") != std::string::npos)
      return errors::Fail(errors::New(strfmt::Sprintf("invalid header name %q", k)));
    if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return errors::Fail(errors::New(strfmt::Sprintf("invalid value for header %q", k)));
  }
  return {};
}

class NetworkTransport final : public RoundTripper {
 public:
  explicit NetworkTransport(TransportOptions o) : opts_(o) {
    globalInit();
    multi_ = curl_multi_init();
    // One connection per host, kept between requests.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  }
  ~NetworkTransport() override { curl_multi_cleanup(multi_); }

  errors::Result<Response> RoundTrip(Request& req) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (req.Ctx.Done()) return errors::Fail(req.Ctx.Err());
    if (auto st = checkHeaders(req.Header); !st) return errors::Fail(st.error());
    CURL* e = curl_easy_init();
    if (!e) return errors::Fail(errors::New("cannot create HTTP handle"));
    Exchange x;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* hdrs = nullptr;
    URL target = req.Url;
    target.Fragment.clear();
    std::string url = target.String();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as built: dot segments are never merged away.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read these itself; OpenSSL-based tools do, and users
    // of self-hosted installations point them at their own CA.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
    if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(e, CURLOPT_CAPATH, d);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.ConnectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    if (req.Method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
      if (!req.Body.empty() || req.Method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.c_str());
      }
    }
    for (const auto& [k, v] : req.Header.All()) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    if (!req.Header.Has("Expect")) hdrs = curl_slist_append(hdrs, "Expect:");
    if (!req.Header.Has("Accept")) hdrs = curl_slist_append(hdrs, "Accept:");
    if (!req.Header.Has("Content-Type") && !req.Body.empty()) hdrs = curl_slist_append(hdrs, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);

    auto [result, cancelled] = apiclient::PerformCancellable(multi_, e, req.Ctx);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi_, e);
    curl_easy_cleanup(e);
    curl_slist_free_all(hdrs);
    if (cancelled) return errors::Fail(req.Ctx.Err());
    if (result != CURLE_OK) {
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
      return errors::Fail(errors::Make<NetworkError>(opOf(result), detail));
    }
    x.resp.StatusCode = static_cast<int>(status);
    std::string reason = x.reason.empty() ? StatusText(x.resp.StatusCode) : x.reason;
    x.resp.Status = reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
    x.resp.Req = std::make_shared<const Request>(req);
    return std::move(x.resp);
  }

 private:
  TransportOptions opts_;
  std::mutex mu_;
  CURLM* multi_ = nullptr;
};

}  // namespace

RoundTripperPtr NewNetworkTransport(TransportOptions opts) { return std::make_shared<NetworkTransport>(opts); }

}  // namespace draxl::apiclient
