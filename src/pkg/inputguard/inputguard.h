// The check every user-supplied positional argument and path-parameter
// value passes.
#pragma once

#include <string_view>

#include "lib/errors/errors.h"

namespace draxl::inputguard {

errors::Status Validate(std::string_view value);

}  // namespace draxl::inputguard
