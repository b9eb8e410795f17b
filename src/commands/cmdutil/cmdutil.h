// Small resolution helpers the commands share.
#pragma once

#include <string>

#include "lib/errors/errors.h"

namespace draxl::commands::cmdutil {

// Fills "{organization_name}" in a registry path with the organization as
// one encoded path segment; fails with the organization-required message
// when the path needs one and none is set.
errors::Result<std::string> ResolvePath(const std::string& tmpl, const std::string& organization);

}  // namespace draxl::commands::cmdutil
