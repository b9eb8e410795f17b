// Where the completion hook goes comes from the one home-directory lookup:
// without HOME (or its Windows-style stand-ins) nothing is written anywhere.
#include <gtest/gtest.h>

#include "draxl_runner.h"

namespace draxl::testing {
namespace {

TEST(CompletionHome, NoHomeDirectoryIsAnErrorNotAnotherHome) {
  Draxl d;
  d.UnsetEnv("HOME");
  for (const char* word : {"--autocomplete-install", "--autocomplete-uninstall"}) {
    SCOPED_TRACE(word);
    auto r = d.Run({word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error executing draxl: cannot find the home directory\n");
  }
}

}  // namespace
}  // namespace draxl::testing
