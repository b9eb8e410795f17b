#include "lib/dynlib/dynlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace draxl::dynlib {

namespace {

// Test hook, not for users: DRAXL_TEST_HIDE_LIBRARY names one library that
// then fails to load, so tests can see what people without it see. It can
// only take a library away, never bring one in.
bool hidden(const std::string& soname) {
  const char* v = std::getenv("DRAXL_TEST_HIDE_LIBRARY");
  return v && soname == v;
}

}  // namespace

void* Symbols::lookup(const char* name) const { return ::dlsym(handle_, name); }

errors::Status Library::Load(const std::function<bool(const Symbols&, std::string& failure)>& bind) {
  std::call_once(once_, [&] {
    if (hidden(soname_)) {
      failure_ = "cannot load " + soname_ + ": hidden for a test";
      return;
    }
    void* so = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) {
      const char* why = ::dlerror();
      failure_ = "cannot load " + soname_ + ": " + (why ? why : "unknown reason");
      return;
    }
    std::string failure;
    if (!bind(Symbols(so), failure)) {
      failure_ = "cannot load " + soname_ + ": it lacks functions this program needs (" + requirement_ + ")";
      return;
    }
    failure_ = std::move(failure);
  });
  if (!failure_.empty()) return errors::Fail(errors::New(failure_));
  return {};
}

}  // namespace draxl::dynlib
