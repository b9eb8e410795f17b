// A shared library loaded on first use: opened once, never closed, its
// functions looked up by name into typed pointers.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/errors/errors.h"

namespace draxl::dynlib {

// The functions a loaded library gives, looked up by name.
class Symbols {
 public:
  explicit Symbols(void* handle) : handle_(handle) {}
  // Sets out to the function `name`; false when the library lacks it.
  template <class F>
  bool Get(const char* name, F& out) const {
    out = reinterpret_cast<F>(lookup(name));
    return out != nullptr;
  }

 private:
  void* lookup(const char* name) const;
  void* handle_;
};

class Library {
 public:
  // `requirement` names what version provides every function looked up
  // ("libcurl 7.66 or later is required").
  Library(std::string soname, std::string requirement) : soname_(std::move(soname)), requirement_(std::move(requirement)) {}

  // Loads the library on the first call and hands its symbols to `bind`,
  // which looks up what it needs (false when something is missing) and may
  // set up the library, returning a failure text or "". Later calls give
  // the first call's answer: "cannot load SONAME: reason" when the library
  // cannot be loaded, "cannot load SONAME: it lacks functions this program
  // needs (REQUIREMENT)", or bind's own text.
  errors::Status Load(const std::function<bool(const Symbols&, std::string& failure)>& bind);

 private:
  std::string soname_;
  std::string requirement_;
  std::once_flag once_;
  std::string failure_;
};

}  // namespace draxl::dynlib
