// The one renderer of command results.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/errors/errors.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::format {

enum class Format : int { None = 0, Pretty = 1, Table = 2, JSON = 3, Markdown = 4, Agent = 5 };

inline bool IsJSONOrAgent(Format f) { return f == Format::JSON || f == Format::Agent; }

// A command result.
class Displayer {
 public:
  virtual ~Displayer() = default;
  virtual Format DefaultFormat() const = 0;
  virtual nlohmann::ordered_json Payload() const = 0;
};

class Outputter {
 public:
  explicit Outputter(std::shared_ptr<iostreams::IOStreams> io) : io_(std::move(io)) {}
  void SetFormat(Format f) { forced_ = f; }
  Format GetFormat() const { return forced_; }
  void SetJQFilter(std::string expr) { jq_ = std::move(expr); }
  const std::string& JQFilter() const { return jq_; }
  errors::Status Display(const Displayer& d);

 private:
  std::shared_ptr<iostreams::IOStreams> io_;
  Format forced_ = Format::None;
  std::string jq_;
};

}  // namespace draxl::format
