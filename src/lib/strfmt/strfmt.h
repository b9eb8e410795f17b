// printf-style formatting with the verbs the program's message templates
// use: %s %v %d %q %w %T %t %x %X %o %b %c %f %e %g %%, with flags, width and
// precision. %w formats like %v; Errorf makes the result unwrap to that cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::strfmt {

class Arg {
 public:
  using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool,
                             errors::Error, std::vector<std::string>>;

  Arg(const char* s) : v_(std::string(s ? s : "")) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(bool b) : v_(b) {}
  Arg(char c) : v_(std::string(1, c)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Arg(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Arg(T i) : v_(static_cast<std::uint64_t>(i)) {}
  Arg(double d) : v_(d) {}
  Arg(float d) : v_(static_cast<double>(d)) {}
  Arg(errors::Error e) : v_(std::move(e)) {}
  Arg(std::vector<std::string> l) : v_(std::move(l)) {}
  Arg(std::nullptr_t) : v_(std::monostate{}) {}

  const Value& value() const { return v_; }

 private:
  Value v_;
};

std::string Format(std::string_view format, std::initializer_list<Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return Format(format, {Arg(args)...});
}

// Like Sprintf; when the format holds %w, the error unwraps to that argument.
errors::Error ErrorfV(std::string_view format, std::initializer_list<Arg> args);

template <class... A>
errors::Error Errorf(std::string_view format, const A&... args) {
  return ErrorfV(format, {Arg(args)...});
}

// A double-quoted literal with Go-style escapes: printable characters stay,
// quotes and backslashes are escaped, control characters become \n, \t,
// \x00 and the like, invalid UTF-8 bytes \xNN, unprintable runes \uNNNN.
std::string Quote(std::string_view s);
// The one-letter escapes of such literals: the letter of a control character
// ('\n' gives 'n') and the character of a letter ('n' gives '\n'); 0 where
// there is none.
char EscapeLetter(char c);
char UnescapeLetter(char letter);

// Shortest text of a double that reads back exactly, as %v prints it
// (exponent form below 1e-4 and from 1e6 on, as in 1e+06).
std::string FormatFloat(double d);

// A duration as people read it: "500ms", "4s", "1.5s", "1m30s", "2h0m5s"
// (milliseconds are the finest unit; a negative duration gets a "-").
std::string FormatDuration(std::chrono::milliseconds d);

}  // namespace draxl::strfmt
