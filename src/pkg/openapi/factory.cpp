// Choosing the process's document: the hosted copy (cached per host and
// revalidated) when it can be had quickly, the embedded copy otherwise.
#include <future>
#include <mutex>

#include "lib/apiclient/http.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/invocation.h"
#include "pkg/logging/logging.h"
#include "pkg/openapi/openapi.h"

namespace draxl::openapi {

const errors::Error ErrRemoteSpecNotFound = errors::New("remote openapi spec not found or failed to fetch");

namespace {

// The managed edition's public domain; every other host is self-hosted.
constexpr std::string_view kServiceDomain = "zarnvorlent.io";


std::mutex gMu;
HostedSource gSource;
std::shared_ptr<const Schema> gChosen;

// The bare host name: no scheme, path or port, lower case.
std::string bareHost(std::string h) {
  if (auto i = h.find("://"); i != std::string::npos) h.erase(0, i + 3);
  if (auto i = h.find('/'); i != std::string::npos) h.erase(i);
  if (!h.empty() && h[0] == '[') {
    if (auto i = h.find(']'); i != std::string::npos) h.erase(i + 1);
  } else if (auto i = h.rfind(':'); i != std::string::npos) {
    h.erase(i);
  }
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

}  // namespace

std::string HostedDocumentPath(const std::string& hostname) {
  std::string h = bareHost(hostname);
  bool managed = h.size() > kServiceDomain.size() && h.ends_with(kServiceDomain) &&
                 h[h.size() - kServiceDomain.size() - 1] == '.';
  return managed ? "/openapi/prerelease.json" : "/openapi/stable.json";
}

std::string FormatHTTPDate(TimePoint t) { return apiclient::FormatHTTPDate(t); }

std::optional<TimePoint> ParseHTTPDate(std::string_view text) {
  // Only the GMT form counts here (a Retry-After date may name any zone).
  if (!text.ends_with(" GMT")) return std::nullopt;
  return apiclient::ParseHTTPDate(text);
}

CheckRefreshFunc NewRefreshCheck(const context::Context& ctx, FetchFunc fetch, std::string hostname) {
  return [ctx, fetch = std::move(fetch), hostname = std::move(hostname)](std::optional<TimePoint> modTime) {
    RefreshResult out;
    std::map<std::string, std::string> headers{{"Accept", "application/json, */*"}};
    if (modTime) headers["If-Modified-Since"] = FormatHTTPDate(*modTime);
    auto resp = fetch(ctx, HostedDocumentPath(hostname), headers);
    auto logger = logging::FromContext(ctx);
    if (!resp) {
      logger.Debug("Hosted OpenAPI spec request failed", {"error", resp.error()});
      out.Err = ErrRemoteSpecNotFound;
      return out;
    }
    if (resp->status == 304) return out;
    if (resp->status < 200 || resp->status > 299 || resp->body.size() > kMaxHostedDocumentBytes) {
      logger.Debug("Hosted OpenAPI spec refused", {"status", resp->status, "bytes", resp->body.size()});
      out.Err = ErrRemoteSpecNotFound;
      return out;
    }
    if (auto it = resp->headers.find("Last-Modified"); it != resp->headers.end())
      out.LastModified = ParseHTTPDate(it->second);
    out.DataIfNew = std::move(resp->body);
    return out;
  };
}

std::shared_ptr<const Schema> chooseSchema(cmd::Invocation* inv, const HostedSource& src) {
  if (!inv || !inv->Profile || !src.newFetcher || !src.hostCache) return LoadEmbeddedSchema();
  auto logger = logging::FromContext(inv->ShutdownCtx);
  auto fetch = src.newFetcher(*inv, kHostedFetchTimeout);
  if (!fetch) {
    logger.Error("Failed to create API client for OpenAPI schema loading, falling back to embedded version",
                 {"error", fetch.error()});
    return LoadEmbeddedSchema();
  }
  auto cache = src.hostCache(*inv);
  if (!cache) {
    logger.Error("Failed to get host cache for OpenAPI schema loading, falling back to embedded version",
                 {"error", cache.error()});
    return LoadEmbeddedSchema();
  }
  // The embedded copy is what a failed fetch ends in (offline, it always
  // does): it is loaded meanwhile on another thread, while the fetch waits
  // on libcurl's loading and the network. Whatever the answer, the load is
  // waited for before returning.
  auto embedded = std::async(std::launch::async, LoadEmbeddedSchema);
  auto data = (*cache)(kCacheFileID, NewRefreshCheck(inv->ShutdownCtx, *fetch, inv->Profile->GetHostname()));
  if (!data) {
    logger.Error("Failed to fetch hosted OpenAPI spec, falling back to embedded version", {"error", data.error()});
    return embedded.get();
  }
  auto s = NewFromData(*data);
  if (!s) {
    logger.Error("Failed to parse OpenAPI spec from server, falling back to embedded version", {"error", s.error()});
    return embedded.get();
  }
  return *s;
}

void SetHostedSource(HostedSource src) {
  std::lock_guard<std::mutex> l(gMu);
  gSource = std::move(src);
}

std::shared_ptr<const Schema> SchemaFactory(cmd::Invocation* inv) {
  // Held for the whole choice: concurrent first calls wait for one answer.
  std::lock_guard<std::mutex> l(gMu);
  if (!gChosen) gChosen = chooseSchema(inv, gSource);
  return gChosen;
}

void ResetSchemaFactoryForTest() {
  std::lock_guard<std::mutex> l(gMu);
  gChosen.reset();
}

}  // namespace draxl::openapi
