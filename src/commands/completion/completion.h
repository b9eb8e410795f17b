#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::completion {

// "completion SHELL": prints the completion script of a shell.
std::shared_ptr<cmd::Command> NewCmdCompletion(cmd::Invocation& inv);

}  // namespace draxl::commands::completion
