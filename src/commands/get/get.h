// The `get` command: one resource by identifier, or the list of a kind,
// through the request pipeline of `api`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "pkg/cmd/invocation.h"

namespace draxl::commands::get {

std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation& inv);

// What one or two arguments ask for: the API path to fetch (relative to the
// API base), or the error that rejects them. `organization` is asked only
// when a list path needs one and may give "".
errors::Result<std::string> pathForArgs(const std::vector<std::string>& args,
                                        const std::function<std::string()>& organization);

// "unknown resource type: %q" with the list of every kind.
errors::Error unknownResourceType(std::string_view name);

}  // namespace draxl::commands::get
