// The `create` command: a new resource of a registry kind through the
// request pipeline of `api`.
#pragma once

#include <memory>

#include "pkg/cmd/invocation.h"

namespace draxl::commands::create {

std::shared_ptr<cmd::Command> NewCmdCreate(cmd::Invocation& inv);

}  // namespace draxl::commands::create
