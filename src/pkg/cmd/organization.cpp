/*
 * Picks the organization a command works on. An explicit value wins, then the profile's default,
 * then the organization from a cloud configuration found from the working directory. An empty
 * string means none was found.
 */
#include <filesystem>

#include "pkg/cmd/invocation.h"
#include "pkg/vorlent/vorlent.h"

namespace draxl::cmd {

std::optional<LocalCloud> FindLocalCloud() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  auto cfg = vorlent::FindCloudConfig(dir.string());
  if (!cfg) return std::nullopt;
  return LocalCloud{cfg->Organization, cfg->Workspace};
}

// The local lookup is a callback, so the working directory is searched only when neither the
// explicit value nor the profile default is set.
std::string ResolveOrganization(const std::string& profileDefault, const std::string& explicitOrg,
                                const std::function<std::string()>& localOrganization) {
  if (!explicitOrg.empty()) return explicitOrg;
  if (!profileDefault.empty()) return profileDefault;
  if (localOrganization) return localOrganization();
  return "";
}

std::string ResolveOrganization(const Invocation& inv, const std::string& explicitOrg) {
  return ResolveOrganization(inv.Profile ? inv.Profile->DefaultOrganization : "", explicitOrg, [] {
    auto cloud = FindLocalCloud();
    return cloud ? cloud->Organization : "";
  });
}

}  // namespace draxl::cmd
