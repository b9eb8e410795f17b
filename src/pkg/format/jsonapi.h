// The displayer of JSON:API response documents: JSON output keeps the
// document; the other formats show one flat row per resource with readable
// column labels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "lib/log/log.h"
#include "pkg/format/format.h"

namespace draxl::format {

extern const errors::Error ErrNotJSONAPI;  // "not a JSON:API envelope"

// The row key that holds a resource's JSON:API type.
inline const std::string kResourceTypeKey = "__JSONAPI_RESOURCE_TYPE__";

// The document is decoded on first use: JSON and jq output of a large
// response never build the rows, and jq reads the text as received.
class JSONAPIDisplayer : public Displayer, public TemplatedPayloadDisplayer, public RawJSONPayloadDisplayer {
 public:
  Format DefaultFormat() const override { return collection_ ? Format::Table : Format::Pretty; }
  std::vector<Field> FieldTemplates() const override;
  // The whole document.
  const Value& Payload() const override;
  // One row for a single resource, a list of rows for a collection.
  const Value& TemplatedPayload() const override;
  // The body as received, until Payload() has decoded it.
  std::string_view RawJSONPayload() const override;

  // The type of the first resource that has one; empty when none has.
  const std::string& ResourceType() const;
  bool IsCollection() const { return collection_; }

 private:
  friend errors::Result<JSONAPIDisplayer> NewJSONAPIDisplayer(std::string_view body, log::Logger logger);
  JSONAPIDisplayer() = default;

  mutable std::string body_;
  mutable std::optional<Value> raw_;
  mutable std::optional<Value> rows_;
  mutable std::string resource_type_;
  bool collection_ = false;
  log::Logger logger_;
};

// Decodes a response body; ErrNotJSONAPI when it is not a JSON:API envelope.
errors::Result<JSONAPIDisplayer> NewJSONAPIDisplayer(std::string_view body, log::Logger logger);

// A JSON result that is no JSON:API envelope (a plain JSON response, a
// document printed as it is): JSON output encodes it and jq reads it, from
// the text as received when it came as text.
class JSONDisplayer final : public Displayer, public RawJSONPayloadDisplayer {
 public:
  explicit JSONDisplayer(Value v) : value_(std::move(v)) {}
  Format DefaultFormat() const override { return Format::JSON; }
  std::vector<Field> FieldTemplates() const override { return {}; }
  const Value& Payload() const override;
  std::string_view RawJSONPayload() const override;

 private:
  friend errors::Result<JSONDisplayer> NewJSONDisplayer(std::string_view text);
  JSONDisplayer() = default;

  mutable std::string text_;
  mutable std::optional<Value> value_;
};

// Keeps a JSON text for display; fails when the text is not JSON.
errors::Result<JSONDisplayer> NewJSONDisplayer(std::string_view text);

// "vcs-repo.oauth-token-id" gives "VCS Repo.OAuth Token ID".
std::string KebabToLabel(std::string_view key);

}  // namespace draxl::format
