// Interim profile source: one in-memory "default" profile seeded from the
// environment, until profiles are stored in the configuration directory.
#include "pkg/profile/profile.h"

#include <cstdlib>

namespace draxl::profile {

const errors::Error ErrNoProfileFilePresent = errors::New("profile configuration file doesn't exist");

namespace {
std::string Env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}

Profile Default() {
  Profile p;
  p.Name = "default";
  p.DefaultOrganization = Env("DRAXL_ORGANIZATION");
  p.Hostname = Env("DRAXL_HOSTNAME").empty() ? kDefaultHostname : Env("DRAXL_HOSTNAME");
  p.tokenFromEnv = Env("DRAXL_TOKEN");
  return p;
}
}  // namespace

errors::Result<Loader> Loader::NewLoader() { return Loader(); }

errors::Result<std::vector<std::string>> Loader::ListProfiles() const { return std::vector<std::string>{"default"}; }

errors::Result<Profile> Loader::LoadProfile(const context::Context&, const std::string& name) const {
  if (name != "default") return errors::Fail(ErrNoProfileFilePresent);
  return Default();
}

std::string Loader::GetDeviceID(const context::Context&) const { return "00000000-0000-4000-8000-000000000000"; }

errors::Result<std::shared_ptr<Profile>> LoadActiveProfile(const context::Context&, const Loader&) {
  return std::make_shared<Profile>(Default());
}

}  // namespace draxl::profile
