// The start banner and the update notice.
#pragma once

#include <string>

#include "pkg/iostreams/iostreams.h"

namespace draxl::main {

// The six-line, 49-column drawing of the program's name, every character in
// its own 24-bit colour (a diagonal magenta-blue-teal gradient).
const std::string& Logo();

void showBanner(iostreams::IOStreams& io);
// Prints what the background version check found: a newer release, alerts.
void checkForNewVersion(iostreams::IOStreams& io);

}  // namespace draxl::main
