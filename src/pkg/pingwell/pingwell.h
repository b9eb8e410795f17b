// The background version check.
#pragma once

#include "lib/context/context.h"

namespace draxl::pingwell {

// Starts the check beside the command; its result is read only by the
// banner and the --version path.
void Run(const context::Context& ctx, bool disabled);

}  // namespace draxl::pingwell
