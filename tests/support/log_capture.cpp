#include "log_capture.h"

#include "pkg/logging/logging.h"

namespace draxl::testing {
namespace {

context::Context loggingTo(const std::shared_ptr<ioutil::Buffer>& out, log::Level level) {
  log::Options o;
  o.name = "draxl";
  o.level = level;
  o.output = out;
  return logging::WithLogger(context::Context::Background(), log::Logger(o));
}

}  // namespace

// `out` is initialised first: it is declared first.
LogCapture::LogCapture(log::Level level) : ctx(loggingTo(out, level)) {}

}  // namespace draxl::testing
