// Starting another program as a child of this one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::cmd {

// What the child's standard streams are.
enum class ChildStreams {
  Inherit,  // this process's
  Discard,  // the null device
};

// Starts argv[0], looked up in this process's search path, with the default
// signal set-up rather than this process's blocked interrupt and termination
// signals; `env` replaces the environment when given. Returns the process ID.
errors::Result<int> StartChild(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env,
                               ChildStreams streams);

}  // namespace draxl::cmd
