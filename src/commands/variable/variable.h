#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::variable {

std::shared_ptr<cmd::Command> NewCmdVariable(cmd::Invocation& inv);

}  // namespace draxl::commands::variable
