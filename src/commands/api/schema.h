// `api schema`, `api schema search` and `api schema get`: finding API
// operations in the OpenAPI document and printing one of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "commands/api/search.h"
#include "pkg/cmd/invocation.h"
#include "pkg/format/format.h"
#include "pkg/openapi/openapi.h"

namespace draxl::commands::api {

struct schemaCmdConfig {
  // Loads the document; SchemaFactory (the hosted copy when it can be had)
  // when unset.
  std::function<std::shared_ptr<const openapi::Schema>()> loadSchema;
};
using schemaCmdOption = std::function<void(schemaCmdConfig&)>;

// Makes the commands use a fixed document.
schemaCmdOption withSchemaLoader(std::function<std::shared_ptr<const openapi::Schema>()> load);

std::shared_ptr<cmd::Command> NewCmdAPISchema(cmd::Invocation& inv, std::vector<schemaCmdOption> opts = {});
std::shared_ptr<cmd::Command> newCmdAPISchemaSearch(cmd::Invocation& inv, std::vector<schemaCmdOption> opts = {});
std::shared_ptr<cmd::Command> newCmdAPISchemaGet(cmd::Invocation& inv, std::vector<schemaCmdOption> opts = {});

// Search results: a table of operation ID, method, path and summary by
// default; JSON output carries each result's whole operation object.
class SchemaSearchResultsDisplayer final : public format::Displayer, public format::TemplatedPayloadDisplayer {
 public:
  SchemaSearchResultsDisplayer(std::shared_ptr<const std::vector<openapi::Operation>> ops,
                               std::vector<schemaSearchResult> results);

  format::Format DefaultFormat() const override { return format::Format::Table; }
  std::vector<format::Field> FieldTemplates() const override;
  // [{"Operation": {...}, "Confidence": 1.5, "ResourceKey": "workspace"}, ...],
  // made on first use: the table shows only what TemplatedPayload holds.
  const format::Value& Payload() const override;
  // What the templates read: the operation's ID, method, path and summary.
  const format::Value& TemplatedPayload() const override { return templated_; }

 private:
  std::shared_ptr<const std::vector<openapi::Operation>> ops_;
  std::vector<schemaSearchResult> results_;
  mutable std::optional<format::Value> payload_;
  format::Value templated_;
};

errors::Status runSchemaSearch(cmd::Invocation& inv, const schemaCmdConfig& cfg, const std::vector<std::string>& args);
errors::Status runSchemaGet(cmd::Invocation& inv, const schemaCmdConfig& cfg, const std::string& arg);

}  // namespace draxl::commands::api
