// Interim version check that checks nothing.
#include "pkg/pingwell/pingwell.h"

namespace draxl::pingwell {

void Run(const context::Context&, bool) {}

}  // namespace draxl::pingwell
