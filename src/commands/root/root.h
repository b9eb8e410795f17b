/*
 * Declares the constructor of the top-level command.
 */
#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::root {

std::shared_ptr<cmd::Command> NewCmdRoot(cmd::Invocation& inv);

}  // namespace draxl::commands::root
