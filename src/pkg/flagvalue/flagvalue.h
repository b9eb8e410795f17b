// Value objects for flags: each writes straight into a variable of the
// command (usually a field of its options record). Constructing one writes
// the default into the target at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/flags/flags.h"

namespace draxl::flagvalue {

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
errors::Result<bool> ParseBool(std::string_view s);

std::shared_ptr<flags::Value> String(std::string* target, std::string def = "");
std::shared_ptr<flags::Value> Bool(bool* target, bool def = false);
std::shared_ptr<flags::Value> Int(int* target, int def = 0);
// Optional targets: empty until the flag is given (or a default is).
std::shared_ptr<flags::Value> OptionalString(std::optional<std::string>* target,
                                             std::optional<std::string> def = std::nullopt);
std::shared_ptr<flags::Value> OptionalBool(std::optional<bool>* target, std::optional<bool> def = std::nullopt);
// A duration such as "30s", "5m", "1h30m" or "1.5s" (units ms, s, m and h);
// empty until the flag is given.
std::shared_ptr<flags::Value> Duration(std::optional<std::chrono::milliseconds>* target);
errors::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);
// Adds one per occurrence; declare its flag as one given without a value.
std::shared_ptr<flags::Value> Counter(int* target);

// List of texts: each set splits at ","; the first set replaces the default,
// later ones append.
class SliceValue : public flags::Value {
 public:
  SliceValue(std::vector<std::string>* target, std::vector<std::string> def);
  errors::Status Set(std::string_view text) override;
  std::string String() const override;
  std::string Type() const override { return "stringSlice"; }
  std::vector<std::string> GetSlice() const { return *target_; }
  errors::Status Replace(const std::vector<std::string>& items);
  errors::Status Append(std::string_view item);
  bool Changed() const { return changed_; }

 private:
  std::vector<std::string>* target_;
  bool changed_ = false;
};
std::shared_ptr<SliceValue> StringSlice(std::vector<std::string>* target, std::vector<std::string> def = {});

// KEY=VALUE pairs split at the first "="; the first set replaces the
// default, later ones add or overwrite.
class MapValue : public flags::Value {
 public:
  MapValue(std::map<std::string, std::string>* target, std::map<std::string, std::string> def);
  errors::Status Set(std::string_view text) override;
  std::string String() const override;
  std::string Type() const override { return "map[string]string"; }
  bool Changed() const { return changed_; }

 private:
  std::map<std::string, std::string>* target_;
  bool changed_ = false;
};
std::shared_ptr<MapValue> StringMap(std::map<std::string, std::string>* target,
                                    std::map<std::string, std::string> def = {});

}  // namespace draxl::flagvalue
