// Choosing the process's document: the hosted copy (cached per host and
// revalidated) when it can be had quickly, the embedded copy otherwise.
#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/invocation.h"
#include "pkg/logging/logging.h"
#include "pkg/openapi/openapi.h"

namespace draxl::openapi {

const errors::Error ErrRemoteSpecNotFound = errors::New("remote openapi spec not found or failed to fetch");

namespace {

// The managed edition's public domain; every other host is self-hosted.
constexpr std::string_view kServiceDomain = "zarnvorlent.io";

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

std::string FormatHTTPDate(TimePoint t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return strfmt::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                         tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<TimePoint> ParseHTTPDate(std::string_view text) {
  // "Tue, 15 Dec 2026 03:36:45 GMT"
  char day[4] = {}, mon[4] = {}, zone[4] = {};
  int d = 0, y = 0, hh = 0, mm = 0, ss = 0, n = 0;
  std::string s(text);
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d %3s%n", day, &d, mon, &y, &hh, &mm, &ss, zone, &n) != 8 ||
      static_cast<std::size_t>(n) != s.size() || std::string_view(zone) != "GMT")
    return std::nullopt;
  std::tm tm{};
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(mon) == kMonths[i]) m = i;
  if (m < 0 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60 || y < 1970) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = m;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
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
  auto data = (*cache)(kCacheFileID, NewRefreshCheck(inv->ShutdownCtx, *fetch, inv->Profile->GetHostname()));
  if (!data) {
    logger.Error("Failed to fetch hosted OpenAPI spec, falling back to embedded version", {"error", data.error()});
    return LoadEmbeddedSchema();
  }
  auto s = NewFromData(*data);
  if (!s) {
    logger.Error("Failed to parse OpenAPI spec from server, falling back to embedded version", {"error", s.error()});
    return LoadEmbeddedSchema();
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
