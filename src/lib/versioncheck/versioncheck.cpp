/*
 * Asks a remote version service whether a product version is current and which alerts apply,
 * keeping two local files between runs. Check drives the flow: environment switches and timeout,
 * then a fresh cached answer for the same version, then a random signature read from or created in
 * its file, then an HTTPS GET, decoding, and finally an atomic rewrite of the cache. The cache
 * file holds kCacheMagic, the version's length as four little-endian bytes, the version and the
 * raw JSON answer, so readCache and cacheBytes must agree on this layout. Both fresh and cached
 * answers go through DecodeResponse.
 */
#include "lib/versioncheck/versioncheck.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/curlsetup/curlsetup.h"
#include "lib/files/files.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/urlenc/urlenc.h"

#ifndef DRAXL_PINGWELL_URL
// Build-time default address; DefaultServiceURL lets the DRAXL_PINGWELL_URL environment variable
// override it at run time.
#define DRAXL_PINGWELL_URL "https://pingwell.zarnvorlent.io"
#endif

namespace draxl::versioncheck {
namespace {

namespace fs = std::filesystem;
using strfmt::Errorf;
using strfmt::Sprintf;

constexpr const char* kUserAgent = "ZarnVorlent-Pingwell/1.0";
// Passed to the request as MaxBody; a larger answer fails with "answer too large".
constexpr std::size_t kMaxBody = 1 << 20;
// A cache that claims a longer version is treated as no cache rather than as an error.
constexpr std::uint32_t kMaxVersionLen = 1024;
// The signature and cache files hold a line and one small answer.
constexpr std::size_t kMaxLocalFileSize = std::size_t{1} << 20;

// Written after the signature and a blank line; readSignature reads only the first line, so this
// text never becomes part of the signature.
constexpr const char* kSignatureText =
    "This signature is a randomly generated UUID used to de-duplicate\n"
    "alerts and version information. This signature is random, it is not\n"
    "based on any personally identifiable information. To create a new\n"
    "signature, you can simply delete this file at any time. See the\n"
    "documentation for the software using Pingwell for more information on\n"
    "how to disable it.\n";

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

errors::Error sysError(const std::string& what, int err) {
  return errors::New(Sprintf("%s: %s", what, std::strerror(err)));
}

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Writes `data` atomically, creating the folder (mode 0755) when missing.
errors::Status writeAtomic(const fs::path& path, std::string_view data, mode_t mode) {
  // Both the folder and the file get their modes narrowed by the process umask.
  std::string dir = path.parent_path().string();
  if (auto st = files::MkdirAll(dir, 0755, files::Umask::Apply); !st)
    return errors::Fail(Errorf("failed to create directory %q: %w", dir, st.error()));
  if (auto w = files::WriteFileAtomic(path.string(), data, {.mode = mode, .umask = files::Umask::Apply}); !w)
    return errors::Fail(Errorf("failed to write %s: %w", path.string(), w.error()));
  return {};
}

errors::Result<std::string> readSignature(const std::string& file) {
  auto data = files::ReadFile(file, {.maxBytes = kMaxLocalFileSize});
  // For an existing file the signature is its first line, trimmed; a blank first line gives an
  // empty signature.
  if (data) return trim(data->substr(0, data->find('\n')));
  // Only a missing file leads to a new signature; any other read error fails.
  if (!files::IsNotExist(data.error()))
    return errors::Fail(errors::New(Sprintf("failed to read signature file %q: %s", file, files::Reason(data.error()))));
  unsigned char b[16];
  for (std::size_t got = 0; got < sizeof b;) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // 16 random bytes printed as 8-4-4-4-12 hex groups, 36 characters in all.
  std::string sig = Sprintf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                            b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  if (auto st2 = writeAtomic(file, sig + "\n\n" + kSignatureText, 0644); !st2) return errors::Fail(st2.error());
  return sig;
}

// Reads a fresh cache written for `version`. A stale cache is removed; one
// whose answer does not decode is removed too, so it cannot stick for 48 hours.
errors::Result<std::optional<CheckResponse>> readCache(const std::string& file, const std::string& version,
                                                      std::chrono::seconds maxAge) {
  struct stat st {};
  // A missing file simply means there is no cache; age is judged by modification time in whole
  // seconds.
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errors::Fail(sysError("failed to stat " + file, errno));
  }
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  // Example: with the 48-hour default a file last written 49 hours ago is deleted and the service
  // is asked again; a failed unlink is ignored.
  if (mtime + maxAge < std::chrono::system_clock::now()) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  auto data = files::ReadFile(file, {.maxBytes = kMaxLocalFileSize});
  if (!data) return errors::Fail(errors::New(Sprintf("failed to read cache file %q: %s", file, files::Reason(data.error()))));
  auto truncated = [&] { return errors::Fail(errors::New(Sprintf("failed to read cache file %q", file))); };
  std::string_view in = *data;
  if (in.size() < 4) return truncated();
  // A file without the magic is not a cache: it is ignored but not removed, and a successful check
  // overwrites it.
  if (std::memcmp(in.data(), kCacheMagic, 4) != 0) return std::nullopt;
  if (in.size() < 8) return truncated();
  auto lenBytes = reinterpret_cast<const unsigned char*>(in.data() + 4);
  // The top byte is widened to uint32_t before shifting by 24 so no promoted int overflows.
  // Example: version "1.2.3" is stored with length bytes 05 00 00 00.
  std::uint32_t n = lenBytes[0] | lenBytes[1] << 8 | lenBytes[2] << 16 | std::uint32_t{lenBytes[3]} << 24;
  in.remove_prefix(8);
  if (n > kMaxVersionLen) return std::nullopt;
  if (n > in.size()) return truncated();
  // A cache written for another version is ignored, so a new version asks the service again.
  if (in.substr(0, n) != version) return std::nullopt;
  std::string body(in.substr(n));
  auto r = DecodeResponse(body);
  if (!r) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return std::optional<CheckResponse>(std::move(*r));
}

std::string cacheBytes(const std::string& version, std::string_view body) {
  std::string out(reinterpret_cast<const char*>(kCacheMagic), 4);
  auto n = static_cast<std::uint32_t>(version.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i) & 0xff);
  out += version;
  out.append(body);
  return out;
}

// Only unreserved bytes are kept, so a "/" in the product becomes "%2F" and the value stays one
// path segment.
std::string escape(const std::string& s) { return urlenc::Escape(s, urlenc::IsUnreserved); }

struct Answer {
  long status = 0;
  std::string body;
};

errors::Result<Answer> get(const context::Context& ctx, const CheckParams& p, std::chrono::milliseconds timeout) {
  std::string base = p.ServiceURL.empty() ? DefaultServiceURL() : p.ServiceURL;
  while (base.ends_with("/")) base.pop_back();
  if (!base.starts_with("https://"))
    return errors::Fail(errors::New(Sprintf("version service address %q must use https", base)));

  curlsetup::Request req;
  // Query keys in ascending order.
  req.Url = base + "/v1/check/" + escape(p.Product) + "?arch=" + escape(p.Arch) + "&os=" + escape(p.OS) +
            "&signature=" + escape(p.Signature) + "&version=" + escape(p.Version);
  req.Protocols = "https";
  req.MaxRedirects = 10;
  req.Headers = {"Accept: application/json"};
  req.UserAgent = kUserAgent;
  // The timeout is clamped to at least 1 ms and the connect timeout is the same value capped at 30
  // s: 3000 ms gives 3000 ms for both, 60000 ms gives a 30000 ms connect limit.
  long ms = std::max<long>(1, static_cast<long>(timeout.count()));
  req.Timeout = std::chrono::milliseconds(ms);
  req.ConnectTimeout = std::chrono::milliseconds(std::min<long>(ms, 30000));
  req.ReuseConnection = false;
  req.AcceptEncoding = false;
  req.MaxBody = kMaxBody;
  auto r = curlsetup::Perform(ctx, req);
  if (!r) return errors::Fail(r.error());
  // A cancelled request reports the context's own error, wrapped with %w.
  if (r->Fail == curlsetup::Failure::Cancelled) return errors::Fail(Errorf("GET %s: %w", base, ctx.Err()));
  if (r->Fail == curlsetup::Failure::TooLarge) return errors::Fail(errors::New("answer too large"));
  if (r->Fail != curlsetup::Failure::None) return errors::Fail(errors::New(Sprintf("GET %s: %s", base, r->CodeText)));
  // The HTTP status is not judged here; Check rejects anything but 200.
  return Answer{r->Status, std::move(r->Body)};
}

template <class T>
void field(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->get<T>();
}

}  // namespace

std::string DefaultServiceURL() {
  auto v = env("DRAXL_PINGWELL_URL");
  return v.empty() ? DRAXL_PINGWELL_URL : v;
}

errors::Result<CheckResponse> DecodeResponse(std::string_view json) {
  auto parsed = jsonenc::ParsePlain(json);
  if (!parsed) return errors::Fail(Errorf("failed to decode version answer: %w", parsed.error()));
  try {
    const auto& j = *parsed;
    if (!j.is_object()) return errors::Fail(errors::New("version answer is not a JSON object"));
    CheckResponse r;
    field(j, "product", r.Product);
    field(j, "current_version", r.CurrentVersion);
    field(j, "current_release_date", r.CurrentReleaseDate);
    field(j, "current_download_url", r.CurrentDownloadURL);
    field(j, "current_changelog_url", r.CurrentChangelogURL);
    field(j, "project_website", r.ProjectWebsite);
    field(j, "outdated", r.Outdated);
    if (auto it = j.find("alerts"); it != j.end() && !it->is_null()) {
      // When present, "alerts" must be an array; anything else throws from get and becomes the
      // wrong-type error.
      for (const auto& a : it->get<std::vector<nlohmann::json>>()) {
        // One alert that is not an object fails the whole answer.
        if (!a.is_object()) return errors::Fail(errors::New("alert is not a JSON object"));
        CheckAlert al;
        field(a, "id", al.ID);
        field(a, "date", al.Date);
        field(a, "message", al.Message);
        field(a, "url", al.URL);
        field(a, "level", al.Level);
        r.Alerts.push_back(std::move(al));
      }
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return errors::Fail(errors::New("failed to decode version answer: a field has the wrong type"));
  }
}

errors::Result<CheckResponse> Check(const context::Context& ctx, CheckParams p) {
  // Any non-empty PINGWELL_DISABLE skips everything and returns an empty response, touching no
  // files or network, unless Force is set.
  if (!env("PINGWELL_DISABLE").empty() && !p.Force) return CheckResponse{};

  std::chrono::milliseconds timeout(3000);
  if (auto t = env("PINGWELL_TIMEOUT"); !t.empty()) {
    char* end = nullptr;
    errno = 0;
    long long ms = std::strtoll(t.c_str(), &end, 10);
    // Only a whole, non-negative, in-range decimal number replaces the 3000 ms default: "2500"
    // gives 2.5 s, while "2.5s", "-1" or an overflowing value keep 3000 ms.
    if (end && *end == 0 && errno == 0 && ms >= 0) timeout = std::chrono::milliseconds(ms);
  }
  // A zero duration means the 48-hour default.
  if (p.CacheDuration.count() == 0) p.CacheDuration = std::chrono::hours(48);

  // The cache is checked before the signature, so a fresh hit touches neither the signature file
  // nor the network.
  if (!p.CacheFile.empty()) {
    auto cached = readCache(p.CacheFile, p.Version, p.CacheDuration);
    if (!cached) return errors::Fail(cached.error());
    if (*cached) return std::move(**cached);
  }

  // A signature given by the caller takes precedence over the file.
  if (p.Signature.empty() && !p.SignatureFile.empty()) {
    auto sig = readSignature(p.SignatureFile);
    if (!sig) return errors::Fail(sig.error());
    p.Signature = *sig;
  }

  auto ans = get(ctx, p, timeout);
  if (!ans) return errors::Fail(ans.error());
  // Any other status is an error, and its body is neither decoded nor cached.
  if (ans->status != 200) return errors::Fail(errors::New(Sprintf("Unknown status: %d", ans->status)));
  auto r = DecodeResponse(ans->body);
  if (!r) return errors::Fail(r.error());
  // Only an answer that decoded is cached, and never half-written.
  if (!p.CacheFile.empty()) {
    // The cache stores the raw body, not the decoded struct, so readCache decodes it again; a
    // failed write fails the check even though the answer decoded.
    if (auto st = writeAtomic(p.CacheFile, cacheBytes(p.Version, ans->body), 0666); !st)
      return errors::Fail(st.error());
  }
  return r;
}

}  // namespace draxl::versioncheck
