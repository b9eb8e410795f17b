// The levelled process logger and its line format:
//   14:03:07.250 [DEBUG] draxl.run status: message: key=value other="a b"
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"

namespace draxl::log {

enum class Level : int { None = 0, Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5, Off = 6 };

// "none", "trace", ..., "off"; "unknown" for anything else.
std::string LevelName(Level l);

// Field values printed in another base.
struct Hex { std::uint64_t v; };
struct Octal { std::uint64_t v; };
struct Binary { std::uint64_t v; };
// A value given as a format plus arguments.
struct Format { std::string text; };

class Value {
 public:
  using V = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Hex, Octal, Binary, Level,
                         errors::Error, std::vector<std::string>>;
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Value(T i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(Hex h) : v_(h) {}
  Value(Octal o) : v_(o) {}
  Value(Binary b) : v_(b) {}
  Value(Format f) : v_(std::move(f.text)) {}
  Value(Level l) : v_(l) {}
  Value(errors::Error e) : v_(std::move(e)) {}
  Value(std::vector<std::string> l) : v_(std::move(l)) {}

  std::string Text() const;

 private:
  V v_;
};

struct Options {
  std::string name;
  Level level = Level::Error;
  // Shared by every logger derived from this one.
  std::shared_ptr<ioutil::Writer> output;
  bool color = false;
  // Local wall-clock time of a line; the current time when unset.
  std::function<std::chrono::system_clock::time_point()> now;
};

// Cheap to copy; copies and derived loggers share output, level and lock.
class Logger {
 public:
  // A logger that discards everything.
  Logger();
  explicit Logger(Options o);

  void Log(Level level, std::string_view msg, std::initializer_list<Value> kv = {}) const;
  void Trace(std::string_view msg, std::initializer_list<Value> kv = {}) const { Log(Level::Trace, msg, kv); }
  void Debug(std::string_view msg, std::initializer_list<Value> kv = {}) const { Log(Level::Debug, msg, kv); }
  void Info(std::string_view msg, std::initializer_list<Value> kv = {}) const { Log(Level::Info, msg, kv); }
  void Warn(std::string_view msg, std::initializer_list<Value> kv = {}) const { Log(Level::Warn, msg, kv); }
  void Error(std::string_view msg, std::initializer_list<Value> kv = {}) const { Log(Level::Error, msg, kv); }

  // A logger whose name is this one's and `name` joined with ".".
  Logger Named(std::string_view name) const;
  // A logger named exactly `name`.
  Logger ResetNamed(std::string_view name) const;
  const std::string& Name() const { return name_; }

  // Changes the level of this logger and every logger sharing its state.
  void SetLevel(Level l) const;
  Level GetLevel() const;

  // The text of one line without writing it (exposed for tests).
  std::string FormatLine(Level level, std::string_view msg, std::initializer_list<Value> kv) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  std::string name_;
};

}  // namespace draxl::log
