/*
 * Declares NewCmdProfile, which builds the profile command group for an invocation.
 */
#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::profile {

std::shared_ptr<cmd::Command> NewCmdProfile(cmd::Invocation& inv);

}  // namespace draxl::commands::profile
