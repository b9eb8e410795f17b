// The KDN reader on arbitrary input: parse, match schemas, evaluate every
// attribute, decode into a record, and check that what decodes re-encodes to
// text that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/kdn/kdn.h"

namespace {

struct Rec {
  std::string name, org, hostname, token;
  std::optional<bool> noColor;
  std::optional<std::string> telemetry;
  draxl::kdn::Record record() {
    return {{"name", false, &name},        {"default_organization", false, &org}, {"no_color", true, &noColor},
            {"hostname", true, &hostname}, {"token", true, &token},               {"telemetry", true, &telemetry}};
  }
  bool operator==(const Rec&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace draxl::kdn;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto [file, diags] = ParseConfig(src, "fuzz.kdn");
  if (!file.Root) std::abort();
  (void)diags.Text();
  for (const auto& a : file.Root->Attributes) {
    auto [v, ed] = Evaluate(*a.Expression);
    if (!ed.HasErrors()) (void)RenderJSON(v);
  }
  BodySchema schema{{{"name", true}}, {{"vorlent", {}}, {"backend", {"type"}}}};
  (void)Content(*file.Root, schema);
  (void)PartialContent(*file.Root, schema);
  (void)JustAttributes(*file.Root);

  Rec r;
  if (DecodeBytes(src, "fuzz.kdn", r.record())) {
    std::string text = EncodeRecord(r.record());
    Rec back;
    if (!DecodeBytes(text, "again.kdn", back.record()) || !(back == r)) std::abort();
  }
  return 0;
}
