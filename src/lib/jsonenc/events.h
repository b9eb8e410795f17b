// Inside the package: what a decoder read, as plain values in document
// order. nlohmann::json's SAX parser (jsonenc.cpp) and simdjson
// (simdparse.cpp) each stay in a translation unit of their own and feed the
// same value builder through this interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace draxl::jsonenc::detail {

// Each call returns false to stop the decoder (nesting beyond the limit).
class Events {
 public:
  virtual bool Null() = 0;
  virtual bool Bool(bool b) = 0;
  // An integer with a minus sign, "-0" included.
  virtual bool Signed(std::int64_t n) = 0;
  virtual bool Unsigned(std::uint64_t n) = 0;
  // A number with a fraction or an exponent.
  virtual bool Double(double d) = 0;
  virtual bool String(std::string_view s) = 0;
  virtual bool Key(std::string_view k) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;

 protected:
  ~Events() = default;
};

// Reads text with simdjson, feeding events. False, with what was fed to be
// thrown away, when libsimdjson cannot be loaded, when the text is not JSON,
// or when it holds anything the SAX path might read otherwise (a lone
// surrogate escape, an integer beyond 64 bits, a number that overflows or
// underflows, a document that is a bare scalar, nesting beyond what the
// walk recurses to); the SAX path then gives the answer.
bool SimdParse(std::string_view text, Events& events);

}  // namespace draxl::jsonenc::detail
