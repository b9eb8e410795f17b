#include "pkg/version/version.h"

#ifndef DRAXL_VERSION
#define DRAXL_VERSION "0.0.0-dev"
#endif

namespace draxl::version {

const std::string& Version() {
  static const std::string v = DRAXL_VERSION;
  return v;
}

std::string VersionText() { return "draxl v" + Version(); }

}  // namespace draxl::version
