// libsimdjson is loaded with dlopen on the first parse, so that commands that
// never read the document (--version, help, completion, most requests) do
// not load it nor the shared C++ runtime it needs. Its header holds the
// parser's inline code; these are the only functions of the library that
// code calls, each forwarded to the loaded copy. The names are those of the
// library's soname, whose interface does not change within it.
#include <dlfcn.h>

#include <mutex>
#include <simdjson.h>

#include "lib/strfmt/strfmt.h"
#include "pkg/openapi/source.h"

namespace draxl::openapi::detail {
namespace {

constexpr const char* kSoname = "libsimdjson.so.14";

struct Lib {
  simdjson::internal::atomic_ptr<const simdjson::implementation>& (*activeImplementation)() = nullptr;
  char* (*toChars)(char*, const char*, double) = nullptr;
  const simdjson::internal::error_code_info* errorCodes = nullptr;
  std::string failure;
};

template <class T>
bool resolve(void* so, const char* name, T& out) {
  out = reinterpret_cast<T>(::dlsym(so, name));
  return out != nullptr;
}

const Lib& lib() {
  static Lib l;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: the parsed document lives until the process ends.
    void* so = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!so) {
      const char* why = ::dlerror();
      l.failure = strfmt::Sprintf("cannot load %s: %s", kSoname, why ? why : "unknown reason");
      return;
    }
    Lib found;
    if (resolve(so, "_ZN8simdjson25get_active_implementationEv", found.activeImplementation) &&
        resolve(so, "_ZN8simdjson8internal8to_charsEPcPKcd", found.toChars) &&
        resolve(so, "_ZN8simdjson8internal11error_codesE", found.errorCodes))
      l = found;
    else
      l.failure = strfmt::Sprintf("cannot load %s: it lacks functions this program needs", kSoname);
  });
  return l;
}

}  // namespace

errors::Status LoadJSONParser() {
  if (lib().activeImplementation) return {};
  return errors::Fail(errors::New(lib().failure));
}

std::string JSONParserErrorText(int code) {
  // Codes run from 0 to NUM_ERROR_CODES, each at its own index.
  if (code < 0 || code >= simdjson::NUM_ERROR_CODES) return "unknown error";
  return lib().errorCodes ? lib().errorCodes[code].message : "unknown error";
}

}  // namespace draxl::openapi::detail

// Reached only after LoadJSONParser succeeded.
namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  return draxl::openapi::detail::lib().activeImplementation();
}

namespace internal {
char* to_chars(char* first, const char* last, double value) {
  return draxl::openapi::detail::lib().toChars(first, last, value);
}
}  // namespace internal

}  // namespace simdjson
