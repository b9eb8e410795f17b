#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation& inv);

}  // namespace draxl::commands::run
