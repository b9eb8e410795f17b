// The report of `run status`: a RunSummary rendered as pretty (coloured,
// framed) text or Markdown; JSON output is the summary record itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "pkg/client/runsummary.h"
#include "pkg/format/format.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::commands::run {

class summaryDisplayer final : public format::Displayer, public format::StringPayloadDisplayer {
 public:
  summaryDisplayer(client::RunSummary s, std::shared_ptr<iostreams::IOStreams> io);

  format::Format DefaultFormat() const override { return format::Format::Pretty; }
  std::vector<format::Field> FieldTemplates() const override { return {}; }
  const format::Value& Payload() const override { return payload_; }
  std::string StringPayload(format::Format f) const override;

 private:
  client::RunSummary summary_;
  std::shared_ptr<iostreams::IOStreams> io_;
  format::Value payload_;
};

// The pieces of the report, for a colour scheme and a terminal width.
std::string renderSummary(const client::RunSummary& s, const iostreams::ColorScheme& cs, int width, bool markdown);

// The built-in summary holding every kind of failure.
client::RunSummary sampleRunSummary();

// Greedy wrap that breaks only at spaces and never inside a word.
std::string wrapAtSpaces(std::string_view line, int width);

}  // namespace draxl::commands::run
