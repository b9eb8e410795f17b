#include "main/banner.h"

#include "lib/strfmt/strfmt.h"
#include "pkg/version/version.h"

namespace draxl::main {

void showBanner(iostreams::IOStreams& io) {
  auto cs = io.GetColorScheme();
  (void)io.Err().Write(strfmt::Sprintf("%s %s\n\nInteract with Zarn Vorlent and Vorlent Enterprise.\n\n"
                                       "Get started: %s\n",
                                       cs.MakeString("draxl").Bold().str(), version::Version(),
                                       cs.MakeString("draxl --help").Bold().str()));
}

void checkForNewVersion(iostreams::IOStreams&) {}

}  // namespace draxl::main
