// File-system helpers of the profile store: whole-file reads, existence
// checks and path joining. Writes and directory creation are lib/files'.
#pragma once

#include <string>

#include "lib/errors/errors.h"

namespace draxl::profile::fs {

errors::Result<std::string> ReadFile(const std::string& path);

// 1 exists, 0 missing, error otherwise.
errors::Result<bool> Exists(const std::string& path);

std::string Join(const std::string& a, const std::string& b);

}  // namespace draxl::profile::fs
