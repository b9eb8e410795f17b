// Inside the package: the loaded document and the one Schema implementation.
// Each heavy library stays in one translation unit: simdjson holds the
// document (openapi.cpp), nlohmann::json builds the values callers take
// (json.cpp), yaml-cpp reads YAML (yaml.cpp), RE2 finds schema references
// (refs.cpp). They pass JSON text and plain values between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/errors/errors.h"
#include "pkg/openapi/openapi.h"

namespace draxl::openapi::detail {

// The parsed document (openapi.cpp).
struct Source;

// Compact JSON text of parts of the document (openapi.cpp).
std::string MinifiedOperation(const Source& src, std::size_t op);
// The path item at index i of the sorted path table.
std::string MinifiedPathItem(const Source& src, std::size_t i);
// The "parameters" of the path item that operation `op` sits in, if any.
std::optional<std::string> MinifiedPathParameters(const Source& src, std::size_t op);
// A member of the document's top-level object ("openapi", "info", "paths").
std::optional<std::string> MinifiedRootMember(const Source& src, std::string_view key);
// A schema of "/components/schemas" by its name.
std::optional<std::string> MinifiedSchema(const Source& src, const std::string& name);

// Names of the component schemas that "$ref"s in JSON text point at, in
// order of appearance (refs.cpp).
void ScanSchemaRefs(std::string_view text, std::vector<std::string>& names);

// A YAML document as plain values, scalars typed as a YAML 1.2 core-schema
// reader sees them (yaml.cpp).
struct YAMLValue {
  enum class Kind { Null, Bool, Int, Double, String, Sequence, Map };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<YAMLValue> items;
  std::vector<std::pair<std::string, YAMLValue>> members;  // in document order
};
// Fails with the reader's message.
errors::Result<YAMLValue> LoadYAML(std::string_view data);

// A YAML document as JSON text (json.cpp); fails with the message
// NewFromData reports.
errors::Result<std::string> YAMLToJSONText(std::string_view data);

}  // namespace draxl::openapi::detail

namespace draxl::openapi {

// The one Schema implementation; its members that decode JSON values live
// in json.cpp, the others in openapi.cpp.
class wrapper final : public Schema, public std::enable_shared_from_this<wrapper> {
 public:
  explicit wrapper(std::shared_ptr<const detail::Source> src) : src_(std::move(src)) {}

  errors::Result<std::shared_ptr<const Schema>> AtomizeOperation(const std::string& operationID) const override;
  errors::Result<std::shared_ptr<const Schema>> AtomizePath(const std::string& path) const override;
  errors::Result<std::string> MarshalJSON() const override;
  errors::Result<Operation> OperationByID(const std::string& operationID) const override;
  std::vector<Operation> Operations() const override;
  errors::Result<nlohmann::json> PathByPath(const std::string& path) const override;
  nlohmann::json Paths() const override;
  std::vector<std::string> PathKeys() const override;

 private:
  Operation makeOperation(std::size_t i) const;
  // Index into the path table of the path item PathByPath finds.
  std::optional<std::size_t> findPath(const std::string& path) const;
  errors::Result<std::shared_ptr<const Schema>> atomize(const std::string& key, nlohmann::json item,
                                                        const char* marshalError) const;
  std::set<std::string> collectSchemaRefs(const std::string& pathsJSON) const;

  std::shared_ptr<const detail::Source> src_;
};

}  // namespace draxl::openapi
