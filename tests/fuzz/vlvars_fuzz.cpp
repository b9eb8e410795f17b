// The variable-file evaluator on arbitrary input, in both syntaxes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/vorlent/vorlent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  (void)draxl::vorlent::ParseVLVars(src, "fuzz.vlvars");
  (void)draxl::vorlent::ParseVLVars(src, "fuzz.json");
  return 0;
}
