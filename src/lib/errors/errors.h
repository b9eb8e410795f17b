// Errors as values: an Error is a cheap, immutable handle to a chain of
// causes. Sentinels are matched by identity (Is), kinds by type (As), both
// through any depth of wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace draxl::errors {

class Error;

// Base of every error kind. A kind overrides Text, and Unwrap when it wraps
// a cause.
class Cause {
 public:
  virtual ~Cause() = default;
  virtual std::string Text() const = 0;
  virtual const Error* Unwrap() const { return nullptr; }
  // Name of the kind, printed by %T.
  virtual std::string TypeName() const;
  // Lets a kind match a target other than itself in Error::Is (for example
  // every API error with the same status).
  virtual bool Matches(const Cause& target) const { return false; }
};

class Error {
 public:
  Error() = default;  // the absence of an error
  explicit Error(std::shared_ptr<const Cause> c) : c_(std::move(c)) {}

  explicit operator bool() const { return c_ != nullptr; }
  std::string Text() const { return c_ ? c_->Text() : std::string("<nil>"); }
  const Cause* Get() const { return c_.get(); }
  const Error* Unwrap() const { return c_ ? c_->Unwrap() : nullptr; }
  std::string TypeName() const { return c_ ? c_->TypeName() : "<nil>"; }

  // True when this error or any cause it wraps is `target` itself, or a
  // kind whose Matches accepts it.
  bool Is(const Error& target) const;

  // The first error in the chain that is of kind T, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e && *e; e = e->Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e->c_.get())) return t;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.c_ == b.c_; }

 private:
  std::shared_ptr<const Cause> c_;
};

// A plain message without a cause.
Error New(std::string message);

// `context: cause`, the usual way a layer adds what it was doing.
Error Wrap(Error cause, std::string_view context);

// An error whose text is given in full and which still unwraps to `cause`
// (what a "%w" in a format produces).
Error WithText(std::string text, Error cause);

// Makes an error of kind T (derived from Cause).
template <class T, class... A>
Error Make(A&&... args) {
  return Error(std::make_shared<const T>(std::forward<A>(args)...));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

// Stops the program for a fault that only a faulty definition inside the
// program can cause.
[[noreturn]] void ProgrammingError(std::string_view message);

}  // namespace draxl::errors
