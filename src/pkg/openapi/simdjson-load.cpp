// libsimdjson is loaded with dlopen on the first parse, so that commands that
// never read the document (--version, help, completion, most requests) do
// not load it nor the shared C++ runtime it needs. Its header holds the
// parser's inline code; these are the only functions of the library that
// code calls, each forwarded to the loaded copy. The names are those of the
// library's soname, whose interface does not change within it.
#include <simdjson.h>

#include "lib/dynlib/dynlib.h"
#include "pkg/openapi/source.h"

namespace draxl::openapi::detail {
namespace {

struct Lib {
  simdjson::internal::atomic_ptr<const simdjson::implementation>& (*activeImplementation)() = nullptr;
  char* (*toChars)(char*, const char*, double) = nullptr;
  const simdjson::internal::error_code_info* errorCodes = nullptr;
};

Lib lib;

}  // namespace

errors::Status LoadJSONParser() {
  // Never closed: the parsed document lives until the process ends.
  static dynlib::Library so("libsimdjson.so.14", "libsimdjson 3.x");
  return so.Load([](const dynlib::Symbols& s, std::string&) {
    Lib found;
    if (!s.Get("_ZN8simdjson25get_active_implementationEv", found.activeImplementation) ||
        !s.Get("_ZN8simdjson8internal8to_charsEPcPKcd", found.toChars) ||
        !s.Get("_ZN8simdjson8internal11error_codesE", found.errorCodes))
      return false;
    lib = found;
    return true;
  });
}

std::string JSONParserErrorText(int code) {
  // Codes run from 0 to NUM_ERROR_CODES, each at its own index.
  if (code < 0 || code >= simdjson::NUM_ERROR_CODES || !lib.errorCodes) return "unknown error";
  return lib.errorCodes[code].message;
}

}  // namespace draxl::openapi::detail

// Reached only after LoadJSONParser succeeded.
namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  return draxl::openapi::detail::lib.activeImplementation();
}

namespace internal {
char* to_chars(char* first, const char* last, double value) {
  return draxl::openapi::detail::lib.toChars(first, last, value);
}
}  // namespace internal

}  // namespace simdjson
