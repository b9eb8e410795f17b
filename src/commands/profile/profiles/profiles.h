#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::profile::profiles {

std::shared_ptr<cmd::Command> NewCmdProfiles(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdRename(cmd::Invocation& inv);

}  // namespace draxl::commands::profile::profiles
