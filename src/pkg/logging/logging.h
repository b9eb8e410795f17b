// The process logger, kept in the context.
#pragma once

#include <memory>

#include "lib/context/context.h"
#include "lib/log/log.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::logging {

using log::Level;
using log::Logger;

// The logger named "draxl", writing to the streams' unessential error
// stream (looked up at each write, so quiet mode set later still silences it).
Logger NewLogger(std::shared_ptr<iostreams::IOStreams> io, Level level);

// The logger stored in ctx, or one that discards everything.
Logger FromContext(const context::Context& ctx);
context::Context WithLogger(const context::Context& ctx, Logger l);

}  // namespace draxl::logging
