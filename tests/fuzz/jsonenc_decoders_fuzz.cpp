// jsonenc::Parse's two paths on arbitrary input: wherever simdjson's side
// gives a value, the SAX parser must give the same one, at the default
// depth limit and at a small one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../lib/jsonenc/decoders.h"

namespace {

using namespace draxl::jsonenc;

void compare(const std::string& text, int max_depth) {
  ParseOptions simd, sax;
  simd.decoder = Decoder::Simd;
  sax.decoder = Decoder::Sax;
  simd.max_depth = sax.max_depth = max_depth;
  auto fast = Parse(text, simd);
  if (!fast) return;
  auto d = testing::Difference(fast, Parse(text, sax));
  if (!d.empty()) {
    std::fprintf(stderr, "the decoders differ at depth limit %d: %s\n", max_depth, d.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  compare(text, kMaxDepth);
  compare(text, 3);
  return 0;
}
