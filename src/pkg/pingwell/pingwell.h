// The background version check.
#pragma once

#include <optional>

#include "lib/context/context.h"
#include "lib/versioncheck/versioncheck.h"

namespace draxl::pingwell {

// Starts the check beside the command; it never fails and hands exactly one
// result (nothing when disabled or failed) to TakeResult.
void Run(const context::Context& ctx, bool disabled);

// Waits for the check's result; only the banner and the --version path ask.
std::optional<versioncheck::CheckResponse> TakeResult();

}  // namespace draxl::pingwell
