// Shell completion scripts that ask the program itself for candidates.
#pragma once

#include <string>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::dispatch {

// The shells a completion script exists for, in the order help lists them.
const std::vector<std::string>& CompletionShells();

// The completion script for command `name` in `shell` ("bash", "zsh" or
// "fish"). The script runs `program` (a path, or a name looked up through
// PATH) with the command line in COMP_LINE and offers the lines it prints.
errors::Result<std::string> CompletionScript(const std::string& shell, const std::string& name,
                                             const std::string& program);

}  // namespace draxl::dispatch
