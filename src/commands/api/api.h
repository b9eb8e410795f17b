#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::api {

std::shared_ptr<cmd::Command> NewCmdAPI(cmd::Invocation& inv);

}  // namespace draxl::commands::api
