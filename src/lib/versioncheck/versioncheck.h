// Client of the maker's version service: asks whether a newer release
// exists and whether alerts concern the running version, with an anonymous
// signature file and a response cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::versioncheck {

struct CheckAlert {
  std::int64_t ID = 0;
  std::int64_t Date = 0;
  std::string Message;
  std::string URL;
  std::string Level;
};

struct CheckResponse {
  std::string Product;
  std::string CurrentVersion;  // without the leading "v"
  std::int64_t CurrentReleaseDate = 0;
  std::string CurrentDownloadURL;
  std::string CurrentChangelogURL;
  std::string ProjectWebsite;
  bool Outdated = false;
  std::vector<CheckAlert> Alerts;
};

struct CheckParams {
  std::string Product;
  std::string Version;
  std::string Arch;  // the service's names, such as "amd64" and "linux"; the caller sets both
  std::string OS;
  std::string Signature;      // read from or written to SignatureFile when empty
  std::string SignatureFile;
  std::string CacheFile;
  std::chrono::seconds CacheDuration{0};  // zero means 48 hours
  bool Force = false;                     // check even with PINGWELL_DISABLE set
  // "https://host[:port]" of the service; empty means the built-in one.
  std::string ServiceURL;
};

// The cache file's first bytes.
inline constexpr unsigned char kCacheMagic[4] = {0x35, 0x77, 0x69, 0xFB};

// Runs one check. With PINGWELL_DISABLE set (and no Force) it returns an
// empty answer without touching files or the network.
errors::Result<CheckResponse> Check(const context::Context& ctx, CheckParams p);

// Decodes the service's JSON answer.
errors::Result<CheckResponse> DecodeResponse(std::string_view json);

// The service address: DRAXL_PINGWELL_URL or the built-in one.
std::string DefaultServiceURL();

}  // namespace draxl::versioncheck
