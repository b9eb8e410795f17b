// Interim renderer: every format prints the payload as indented JSON.
#include "pkg/format/format.h"

namespace draxl::format {

errors::Status Outputter::Display(const Displayer& d) {
  return io_->Out().Write(d.Payload().dump(2) + "\n");
}

}  // namespace draxl::format
