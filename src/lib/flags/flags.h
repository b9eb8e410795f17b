// A POSIX-style flag parser: long flags (--name=value or --name value),
// one-letter shorthands (-n value, -nvalue, -n=value, grouped no-value
// shorthands), flags mixed with positional arguments, and "--" ending flags.
// Flags are shared objects: adding one Flag to several sets means a value
// parsed by any of them lands in the same Value and the same changed mark.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::flags {

class Value {
 public:
  virtual ~Value() = default;
  virtual errors::Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string name;
  std::string shorthand;
  std::string usage;
  std::shared_ptr<Value> value;
  // Text set when the flag is given without a value; empty: a value is needed.
  std::string no_opt_def_val;
  bool changed = false;
  bool hidden = false;
  std::map<std::string, std::vector<std::string>> annotations;

  bool HasAnnotation(const std::string& key) const { return annotations.count(key) > 0; }
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  // Adds a flag; a second flag of the same name is ignored.
  void AddFlag(std::shared_ptr<Flag> f);
  // Adds a flag, refusing a name or shorthand that is already taken and a
  // shorthand longer than one character: faults of a definition.
  errors::Status TryAddFlag(std::shared_ptr<Flag> f);
  std::shared_ptr<Flag> Lookup(std::string_view name) const;
  std::shared_ptr<Flag> ShorthandLookup(std::string_view shorthand) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }

  // Parses words; afterwards Args() holds the positional arguments.
  errors::Status Parse(const std::vector<std::string>& words);
  const std::vector<std::string>& Args() const { return args_; }
  bool Parsed() const { return parsed_; }

  // Sets a flag by name as if given on the command line.
  errors::Status Set(std::string_view name, std::string_view value);

  // Every flag, in ascending name order.
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  // Flags that were set, in ascending name order.
  void Visit(const std::function<void(Flag&)>& fn) const;
  std::size_t Size() const { return by_name_.size(); }
  bool HasAvailableFlags() const;

 private:
  errors::Status SetFlag(Flag& f, std::string_view value, std::string_view display_name);
  errors::Status ParseLong(std::string_view word, std::vector<std::string>& rest, std::size_t& i);
  errors::Status ParseShort(std::string_view word, std::vector<std::string>& rest, std::size_t& i);

  std::string name_;
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> by_name_;
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> by_short_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

}  // namespace draxl::flags
