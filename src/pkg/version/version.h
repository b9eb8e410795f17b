// The program's version text and build information.
#pragma once

#include <string>

namespace draxl::version {

// The version text, e.g. "0.1.0".
const std::string& Version();
// "draxl" and the version as the dispatcher prints them for --version.
std::string VersionText();

}  // namespace draxl::version
