// Named profiles in the configuration directory, the active-profile record,
// the device identifier, token and hostname resolution, and the per-host
// cache of fetched files.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/kdn/kdn.h"

namespace draxl::profile {

// Used when a profile names no host.
inline constexpr const char* kDefaultHostname = "app.zarnvorlent.io";

// The most a profile file, the active-profile record, the device
// identifier or the credentials file is read to: each holds a few lines.
inline constexpr std::size_t kMaxProfileFileSize = std::size_t{1} << 20;
// The most a host cache file is read to: a fetched document.
inline constexpr std::size_t kMaxCachedFileSize = std::size_t{256} << 20;

extern const errors::Error ErrNoActiveProfileFilePresent;  // "active profile file doesn't exist"
extern const errors::Error ErrActiveProfileFileEmpty;      // "active profile is unset"
extern const errors::Error ErrNoProfileFilePresent;        // "profile configuration file doesn't exist"
extern const errors::Error ErrInvalidProfileName;
extern const errors::Error ErrInvalidFileID;  // "invalid file ID: must be a file name without path components"

class HostCacheLoader;

// Refuses a token holding a control character: sent in a header it could
// add headers of its own. The error names `source`, never the token.
errors::Status CheckToken(std::string_view token, std::string_view source);

struct Profile {
  std::string Name;
  std::string DefaultOrganization;
  std::optional<bool> NoColor;
  std::string Hostname;
  std::string Token;
  std::optional<std::string> Telemetry;
  // Not stored:
  std::string tokenFromEnv;
  std::string tokenFromEnvSource;  // where tokenFromEnv was found
  // Why the product's credentials file could not be read when it was the
  // token's next source; commands that need a token fail with it.
  errors::Error credentialsError;
  std::string dir;
  std::string hostCacheDir;

  std::string GetToken() const { return !Token.empty() ? Token : tokenFromEnv; }
  std::string GetHostname() const { return !Hostname.empty() ? Hostname : kDefaultHostname; }
  std::string GetTelemetry() const { return Telemetry.value_or(""); }
  // Where GetToken's token comes from, for messages ("the profile file ...").
  std::string TokenSource() const;
  // Refuses a token that could not be sent as it is (see CheckToken).
  errors::Status CheckTokenSendable() const;

  // Writes the stored attributes to dir/NAME.kdn (mode 0600, atomically).
  errors::Status Write() const;
  // The same for a profile that must be new: false, and nothing written,
  // when the file exists (another process may have made it since a check).
  errors::Result<bool> WriteNew() const;
  // The file text with the token shown as "(sensitive)", trimmed.
  std::string String() const;
  enum class StoredToken { Include, Omit };
  // The JSON record: keys Name, DefaultOrganization and, when set, NoColor,
  // Hostname, Token (unless omitted), Telemetry.
  nlohmann::ordered_json Record(StoredToken token) const;
  // Record(StoredToken::Include) as compact text.
  std::string JSON() const;
  errors::Status Validate() const;
  // Stores the normalised host, or keeps the old one and returns the error.
  errors::Status SetHostname(const std::string& host);
  Profile& SetDefaultOrganization(std::string org) {
    DefaultOrganization = std::move(org);
    return *this;
  }
  errors::Result<HostCacheLoader> HostCache(const context::Context& ctx) const;
  // Completion candidates for "profile set": property names, or the values
  // of no_color and telemetry.
  std::vector<std::string> Predict(const std::vector<std::string>& words) const;
  void Clean() {}

  // The stored attributes as a KDN record, in file order.
  kdn::Record record();
};

struct ActiveProfile {
  std::string Name;
  std::string dir;  // the configuration directory
  errors::Status Write() const;
};

class Loader {
 public:
  // Uses files::ConfigDir and creates the directories as needed.
  static errors::Result<Loader> NewLoader();
  // The same for a given configuration directory ("~" is expanded).
  static errors::Result<Loader> NewLoaderAt(const std::string& dir);

  // The stored identifier, created on first use; never fails.
  std::string GetDeviceID(const context::Context& ctx) const;
  errors::Result<ActiveProfile> GetActiveProfile() const;
  // Names in file-name order, without ".kdn".
  errors::Result<std::vector<std::string>> ListProfiles() const;
  // Decodes the file and fills the token and organization fallbacks.
  errors::Result<Profile> LoadProfile(const context::Context& ctx, const std::string& name) const;
  errors::Status DeleteProfile(const std::string& name) const;
  // Deletes the named profiles together: a failure puts back the ones
  // already deleted and fails with "failed to delete profile %q: %w". No
  // copy of a deleted profile is left on disk at any point, so a delete
  // killed half-way leaves each profile whole or gone.
  errors::Status DeleteProfiles(const std::vector<std::string>& names) const;
  // A new, unsaved profile named "default" seeded from the environment.
  Profile DefaultProfile(const context::Context& ctx) const;

  const std::string& ConfigDirPath() const { return configDir_; }
  const std::string& ProfilesDir() const { return profilesDir_; }

 private:
  std::string configDir_;
  std::string profilesDir_;
};

// The attribute names of Profile.
std::vector<std::string> PropertyNames();

// The canonical form of a host (with optional port) used for comparisons,
// file names and requests.
errors::Result<std::string> NormalizeHostname(std::string_view host);

// Refuses names that could leave their directory when used as a file name
// ("/", "\", "..", NUL, drive letters, device names).
errors::Status CheckFileName(std::string_view name);

// The profile every command runs with (created on first use).
errors::Result<std::shared_ptr<Profile>> LoadActiveProfile(const context::Context& ctx, const Loader& l);

// --- host cache -----------------------------------------------------------

using Time = std::chrono::system_clock::time_point;

struct RefreshResult {
  std::optional<std::string> DataIfNew;
  errors::Error Err;
  std::optional<Time> LastModified;
};
// Receives the cached copy's modification time (none without a copy).
using CheckRefreshFunc = std::function<RefreshResult(std::optional<Time>)>;

class HostCacheLoader {
 public:
  static errors::Result<HostCacheLoader> New(const context::Context& ctx, const std::string& baseDir,
                                             const std::string& hostname);
  errors::Result<std::string> ReadOrRefresh(const std::string& fileID, const CheckRefreshFunc& check) const;
  errors::Status Write(const std::string& fileID, std::string_view data, std::optional<Time> lastModified) const;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string hostname_;
  context::Context ctx_ = context::Context::Background();
};

}  // namespace draxl::profile
