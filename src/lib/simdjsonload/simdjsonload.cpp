// The library's soname fixes its interface, so the names below stay valid
// for every copy that loads.
#include "lib/simdjsonload/simdjsonload.h"

#include <simdjson.h>

#include "lib/dynlib/dynlib.h"

namespace draxl::simdjsonload {
namespace {

struct Lib {
  simdjson::internal::atomic_ptr<const simdjson::implementation>& (*activeImplementation)() = nullptr;
  char* (*toChars)(char*, const char*, double) = nullptr;
  const simdjson::internal::error_code_info* errorCodes = nullptr;
};

Lib lib;

}  // namespace

errors::Status Load() {
  // Never closed: parsed documents may live until the process ends.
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

std::string ErrorText(int code) {
  // Codes run from 0 to NUM_ERROR_CODES, each at its own index.
  if (code < 0 || code >= simdjson::NUM_ERROR_CODES || !lib.errorCodes) return "unknown error";
  return lib.errorCodes[code].message;
}

}  // namespace draxl::simdjsonload

// Reached only after Load succeeded.
namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  return draxl::simdjsonload::lib.activeImplementation();
}

namespace internal {
char* to_chars(char* first, const char* last, double value) {
  return draxl::simdjsonload::lib.toChars(first, last, value);
}
}  // namespace internal

}  // namespace simdjson
