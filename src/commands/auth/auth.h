#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::auth {

std::shared_ptr<cmd::Command> NewCmdAuth(cmd::Invocation& inv);

}  // namespace draxl::commands::auth
