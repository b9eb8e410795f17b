// Small resolution helpers the commands share.
#pragma once

#include <functional>
#include <string>

#include "lib/errors/errors.h"

namespace draxl::commands::cmdutil {

// The organization of the current directory's local configuration, or ""
// when none names one.
using LocalOrganizationFunc = std::function<std::string()>;

// The explicit value when non-empty, else the profile's default
// organization, else the local configuration's organization (when a lookup
// is given), else "".
std::string ResolveOrganization(const std::string& profileDefault, const std::string& explicitOrg,
                                const LocalOrganizationFunc& localOrganization = {});

// Fills "{organization_name}" in a registry path with the organization as
// one encoded path segment; fails with the organization-required message
// when the path needs one and none is set.
errors::Result<std::string> ResolvePath(const std::string& tmpl, const std::string& organization);

}  // namespace draxl::commands::cmdutil
