// The start banner and the update notice.
#pragma once

#include "pkg/iostreams/iostreams.h"

namespace draxl::main {

void showBanner(iostreams::IOStreams& io);
void checkForNewVersion(iostreams::IOStreams& io);

}  // namespace draxl::main
