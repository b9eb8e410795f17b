// Named profiles in the configuration directory and the active profile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::profile {

// Used when a profile names no host.
inline constexpr const char* kDefaultHostname = "app.zarnvorlent.io";

extern const errors::Error ErrNoProfileFilePresent;  // "profile configuration file doesn't exist"

struct Profile {
  std::string Name;
  std::string DefaultOrganization;
  std::optional<bool> NoColor;
  std::string Hostname;
  std::string Token;
  std::optional<std::string> Telemetry;
  // Not stored:
  std::string tokenFromEnv;
  std::string dir;
  std::string hostCacheDir;

  std::string GetToken() const { return !Token.empty() ? Token : tokenFromEnv; }
  std::string GetHostname() const { return !Hostname.empty() ? Hostname : kDefaultHostname; }
  std::string GetTelemetry() const { return Telemetry.value_or(""); }
};

class Loader {
 public:
  static errors::Result<Loader> NewLoader();
  errors::Result<std::vector<std::string>> ListProfiles() const;
  errors::Result<Profile> LoadProfile(const context::Context& ctx, const std::string& name) const;
  std::string GetDeviceID(const context::Context& ctx) const;
};

// The profile every command runs with (created on first use).
errors::Result<std::shared_ptr<Profile>> LoadActiveProfile(const context::Context& ctx, const Loader& l);

}  // namespace draxl::profile
