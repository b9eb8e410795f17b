#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::harness {

std::shared_ptr<cmd::Command> NewCmdHarness(cmd::Invocation& inv);

}  // namespace draxl::commands::harness
