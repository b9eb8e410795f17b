// File-system helpers inside the profile store: existence checks and path
// joining. Reads, writes and directory creation are lib/files'.
#pragma once

#include <string>

#include "lib/errors/errors.h"

namespace draxl::profile::fs {

// 1 exists, 0 missing, error otherwise.
errors::Result<bool> Exists(const std::string& path);

std::string Join(const std::string& a, const std::string& b);

}  // namespace draxl::profile::fs
