// The displayer of JSON:API response documents: JSON output keeps the
// document; the other formats show one flat row per resource with readable
// column labels.
#pragma once

#include <memory>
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

// What a response document is decoded for: jq output reads it into jq's
// own values, everything else into jsonenc's.
enum class DecodeFor { Display, JQ };

// The document is decoded once, when the displayer is made; rows are built
// on first use, so JSON and jq output of a large response never build them.
class JSONAPIDisplayer : public Displayer,
                         public TemplatedPayloadDisplayer,
                         public RawJSONPayloadDisplayer,
                         public JQPayloadDisplayer {
 public:
  Format DefaultFormat() const override { return collection_ ? Format::Table : Format::Pretty; }
  std::vector<Field> FieldTemplates() const override;
  // The whole document.
  const Value& Payload() const override;
  // One row for a single resource, a list of rows for a collection.
  const Value& TemplatedPayload() const override;
  // The body as received, kept only for jq when jq cannot read it itself.
  std::string_view RawJSONPayload() const override;
  // The document as read for jq (DecodeFor::JQ).
  std::optional<JQInput> TakeJQPayload() const override;

  // The type of the first resource that has one; empty when none has.
  const std::string& ResourceType() const;
  bool IsCollection() const { return collection_; }

 private:
  friend errors::Result<JSONAPIDisplayer> NewJSONAPIDisplayer(std::string body, log::Logger logger, DecodeFor use);
  friend class JSONAPIBodyReader;
  friend errors::Result<JSONAPIDisplayer> NewJSONAPIDocumentDisplayer(Value doc, log::Logger logger, DecodeFor use);
  JSONAPIDisplayer() = default;

  std::string body_;
  std::optional<Value> raw_;
  mutable std::optional<JQInput> jq_;
  mutable std::optional<Value> rows_;
  mutable std::string resource_type_;
  bool collection_ = false;
  log::Logger logger_;
};

// Decodes a response body, taking it over: its memory is given back as soon
// as it is decoded. ErrNotJSONAPI when it is not a JSON:API envelope. A
// displayer decoded for jq displays only through the jq expression.
errors::Result<JSONAPIDisplayer> NewJSONAPIDisplayer(std::string body, log::Logger logger,
                                                     DecodeFor use = DecodeFor::Display);
// The same for a document already decoded, as if it had been written by
// jsonenc::Encode and given as the body; it fails as Encode would.
errors::Result<JSONAPIDisplayer> NewJSONAPIDocumentDisplayer(Value doc, log::Logger logger,
                                                             DecodeFor use = DecodeFor::Display);

// A response body read for jq as it arrives, so that its text is never
// held whole: the same displayer NewJSONAPIDisplayer(body, logger,
// DecodeFor::JQ) makes of the whole body. A large body is read on a thread
// of its own, so that reading it overlaps receiving it.
class JSONAPIBodyReader {
 public:
  JSONAPIBodyReader();
  JSONAPIBodyReader(JSONAPIBodyReader&&) noexcept;
  JSONAPIBodyReader& operator=(JSONAPIBodyReader&&) noexcept;
  ~JSONAPIBodyReader();

  void Write(std::string_view piece);
  // The body nests deeper than jq surely reads, which is decided on the
  // whole text, and it was too large to be kept while it arrived: it has
  // to be read again and given to NewJSONAPIDisplayer. Call it once the
  // body is in.
  bool NeedsWholeBody();
  errors::Result<JSONAPIDisplayer> Finish(log::Logger logger);

  // Bodies up to this size are also kept as text while they arrive.
  static constexpr std::size_t kKeepText = std::size_t{4} << 20;

 private:
  struct Parser;
  // Hands what is pending to the parser and waits until it has read all.
  Parser& parsed();

  std::unique_ptr<Parser> parser_;
  std::string pending_;
  std::string text_;
  bool kept_ = true;
};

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
