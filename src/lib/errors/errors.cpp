/*
 * Holds the out-of-line parts of the error handle: the default kind name, the chain walk behind
 * Is, and the two private kinds behind New, Wrap and WithText. One is a plain message. The other
 * keeps a full text and still reaches its cause through Unwrap.
 */
#include "lib/errors/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace draxl::errors {

// Demangles the dynamic type through the C++ ABI and falls back to the mangled name when that
// fails; the returned buffer is malloc'd, hence free.
std::string Cause::TypeName() const {
  int status = 0;
  const char* mangled = typeid(*this).name();
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : mangled;
  std::free(d);
  return "*" + out;
}

bool Error::Is(const Error& target) const {
  // A null target matches only a null error.
  if (!target) return !*this;
  // Walks this error and each Unwrap in turn, stopping at a null handle; a hit is the same cause
  // object or one whose Matches accepts the target.
  for (const Error* e = this; e && *e; e = e->Unwrap()) {
    if (e->c_ == target.c_ || e->c_->Matches(*target.c_)) return true;
  }
  return false;
}

namespace {

class Message final : public Cause {
 public:
  explicit Message(std::string m) : m_(std::move(m)) {}
  std::string Text() const override { return m_; }
  std::string TypeName() const override { return "*errors.errorString"; }

 private:
  std::string m_;
};

class Wrapped final : public Cause {
 public:
  Wrapped(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  const Error* Unwrap() const override { return &cause_; }
  std::string TypeName() const override { return "*fmt.wrapError"; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error New(std::string message) { return Make<Message>(std::move(message)); }

// The text is built once here, so Wrap(New("x"), "open") reads "open: x" and unwraps to the "x"
// error.
Error Wrap(Error cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += cause.Text();
  return Make<Wrapped>(std::move(text), std::move(cause));
}

Error WithText(std::string text, Error cause) { return Make<Wrapped>(std::move(text), std::move(cause)); }

void ProgrammingError(std::string_view message) {
  std::fprintf(stderr, "programming error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace draxl::errors
