// A logger that keeps what it writes, for tests of what is logged.
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/ioutil/ioutil.h"
#include "lib/log/log.h"

namespace draxl::testing {

// A context whose logger, named "draxl", writes its lines at `level` and
// above into a buffer.
struct LogCapture {
  explicit LogCapture(log::Level level = log::Level::Error);
  // What was logged so far.
  std::string Text() const { return out->String(); }

  std::shared_ptr<ioutil::Buffer> out = std::make_shared<ioutil::Buffer>();
  context::Context ctx;
};

}  // namespace draxl::testing
