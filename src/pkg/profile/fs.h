// File-system helpers of the profile store: whole-file atomic writes with
// explicit modes, directory creation, errors in the "op path: reason" form.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace draxl::profile::fs {

// "op path: reason" for an errno value.
errors::Error PathError(std::string_view op, const std::string& path, int err);

// True for an error made by PathError from ENOENT.
bool IsNotExist(const errors::Error& e);

// Writes data to a temporary file in path's directory, flushes it to disk and
// renames it over path, so readers see the old or the new content, never a
// mix. `force` sets the mode exactly (ignoring the umask). With `noReplace`
// an existing path is left alone and the result is false.
errors::Result<bool> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool force,
                                     bool noReplace = false);

errors::Result<std::string> ReadFile(const std::string& path);

// Creates path and missing parents with mode (forced when `force`).
errors::Status MkdirAll(const std::string& path, unsigned mode, bool force);

// 1 exists, 0 missing, error otherwise.
errors::Result<bool> Exists(const std::string& path);

std::string Join(const std::string& a, const std::string& b);

}  // namespace draxl::profile::fs
