#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::get {

std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation& inv);

}  // namespace draxl::commands::get
