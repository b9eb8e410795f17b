// libFuzzer target: parses arbitrary bytes as a template and executes it on
// a fixed data value. Any crash, sanitizer report or hang is a fault; errors
// are expected.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <nlohmann/json.hpp>

#include "lib/template/template.h"

using draxl::tmpl::Call;
using draxl::tmpl::Value;

namespace {

const Value& Data() {
  static const Value v = *draxl::tmpl::ParseJSON(
      R"({"name":"prod","n":3,"f":1.5e6,"list":[1,"a",null,{"k":"v"}],"m":{"b":2,"a":[]},"z":null,"t":true})");
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  draxl::tmpl::Template t("fuzz");
  t.SetLimits({.max_depth = 200, .max_steps = 20000, .max_output = 1 << 16});
  t.Funcs({{"Bold", [](Call& c) -> draxl::errors::Result<Value> {
              auto s = c.String(c.Size() ? c.Size() - 1 : 0);
              if (!s) return draxl::errors::Fail(s.error());
              return Value("*" + *s + "*");
            }},
           {"Run", [](Call& c) -> draxl::errors::Result<Value> {
              auto s = c.String(0);
              if (!s) return draxl::errors::Fail(s.error());
              auto r = c.ExecuteTemplate(*s, c.Size() > 1 ? c.Arg(1) : Value());
              if (!r) return draxl::errors::Fail(r.error());
              return Value(*r);
            }}});
  if (!t.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  (void)t.Execute(Data());
  return 0;
}
