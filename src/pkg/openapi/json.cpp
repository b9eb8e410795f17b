// The document's parts as nlohmann::json values: operations, path items,
// atomized documents, and YAML turned into JSON text.
#include <cctype>

#include <nlohmann/json.hpp>

#include "lib/strfmt/strfmt.h"
#include "pkg/openapi/source.h"

namespace draxl::openapi {

using strfmt::Errorf;

namespace {

// Callers pass text minified from the already parsed document. Any parse exception is not caught
// here and reaches the caller.
nlohmann::json toJSON(const std::string& minified) { return nlohmann::json::parse(minified); }

// Converts the loaded YAML tree recursively. In a map, a later member with the same key replaces
// an earlier one through operator[].
nlohmann::json fromYAML(const detail::YAMLValue& v) {
  using Kind = detail::YAMLValue::Kind;
  switch (v.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.b;
    case Kind::Int:
      return v.i;
    case Kind::Double:
      return v.d;
    case Kind::String:
      return v.s;
    case Kind::Sequence: {
      auto a = nlohmann::json::array();
      for (const auto& c : v.items) a.push_back(fromYAML(c));
      return a;
    }
    case Kind::Map: {
      auto o = nlohmann::json::object();
      for (const auto& [k, c] : v.members) o[k] = fromYAML(c);
      return o;
    }
  }
  // Reached only if kind holds no listed enumerator; that value becomes null.
  return nullptr;
}

}  // namespace

// Both a YAML load failure and a conversion failure come back as "failed to unmarshal data".
errors::Result<std::string> detail::YAMLToJSONText(std::string_view data) {
  auto doc = LoadYAML(data);
  if (!doc) return errors::Fail(Errorf("failed to unmarshal data: %s", doc.error().Text()));
  try {
    // dump throws on a string that is not valid UTF-8, and the catch turns that into the same
    // error.
    return fromYAML(*doc).dump();
  } catch (const std::exception& e) {
    return errors::Fail(Errorf("failed to unmarshal data: %s", std::string(e.what())));
  }
}

// ---- Operation ---------------------------------------------------------------

const nlohmann::json& Operation::Object() const {
  // Decoded once and cached in the mutable object_, which copies of this Operation share. An
  // Operation with no source, such as a default-constructed one, gets an empty object.
  if (!object_) {
    if (src_) object_ = std::make_shared<nlohmann::json>(toJSON(detail::MinifiedOperation(*src_, index_)));
    else object_ = std::make_shared<nlohmann::json>(nlohmann::json::object());
  }
  return *object_;
}

std::string Operation::MarshalJSON() const { return Object().dump(); }

errors::Result<nlohmann::json> Operation::JSONLookup(const std::string& pointer) const {
  try {
    return Object().at(nlohmann::json::json_pointer(pointer));
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(Errorf("json pointer %q: %s", pointer, e.what()));
  }
}

// Copy-on-write: the change goes into a fresh copy, so other Operations that share the old pointer
// keep the object unchanged.
void Operation::AddParameter(nlohmann::json parameter) {
  auto copy = std::make_shared<nlohmann::json>(Object());
  (*copy)["parameters"].push_back(std::move(parameter));
  object_ = std::move(copy);
}

void Operation::AddResponse(int status, nlohmann::json response) {
  // The key is the status as text, so 404 becomes "404". An existing response under that key is
  // replaced, and a missing "responses" is created as an object.
  auto copy = std::make_shared<nlohmann::json>(Object());
  (*copy)["responses"][std::to_string(status)] = std::move(response);
  object_ = std::move(copy);
}

// ---- wrapper -----------------------------------------------------------------

nlohmann::json wrapper::Paths() const {
  // A document without "paths" gives an empty table instead of an error.
  auto p = detail::MinifiedRootMember(*src_, "paths");
  if (!p) return nlohmann::json::object();
  return toJSON(*p);
}

errors::Result<nlohmann::json> wrapper::PathByPath(const std::string& path) const {
  // findPath also accepts a path that differs only in placeholder names.
  auto i = findPath(path);
  if (!i) return errors::Fail(Errorf("path %q not found", path));
  return toJSON(detail::MinifiedPathItem(*src_, *i));
}

errors::Result<std::shared_ptr<const Schema>> wrapper::AtomizePath(const std::string& path) const {
  auto i = findPath(path);
  if (!i) return errors::Fail(Errorf("path %q not found", path));
  return atomize(path, toJSON(detail::MinifiedPathItem(*src_, *i)), "marshal path item: %w");
}

errors::Result<std::shared_ptr<const Schema>> wrapper::AtomizeOperation(const std::string& operationID) const {
  auto op = OperationByID(operationID);
  if (!op) return errors::Fail(op.error());
  auto item = nlohmann::json::object();
  // Operation keeps methods in upper case, but path item keys are lower case, so "GET" becomes
  // "get".
  std::string method = op->Method;
  for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  item[method] = op->Object();
  // Parameters shared at the path level are carried along so the atomized operation keeps them.
  if (auto shared = detail::MinifiedPathParameters(*src_, op->index_)) item["parameters"] = toJSON(*shared);
  return atomize(op->Path, std::move(item), "marshal paths: %w");
}

// Builds a minimal document with a single paths entry, the source's "openapi" and "info", and only
// those component schemas reached from the entry, including schemas reached through other schemas.
// It then loads that document through NewFromData, so its references are checked again.
errors::Result<std::shared_ptr<const Schema>> wrapper::atomize(const std::string& key, nlohmann::json item,
                                                               const char* marshalError) const {
  auto doc = nlohmann::json::object();
  std::string pathsJSON;
  try {
    auto paths = nlohmann::json::object();
    paths[key] = std::move(item);
    // Serialised before paths is moved into doc, so collectSchemaRefs can scan the entry's text.
    pathsJSON = paths.dump();
    doc["paths"] = std::move(paths);
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(Errorf(marshalError, errors::New(e.what())));
  }
  if (auto v = detail::MinifiedRootMember(*src_, "openapi")) doc["openapi"] = toJSON(*v);
  if (auto v = detail::MinifiedRootMember(*src_, "info")) doc["info"] = toJSON(*v);
  auto schemas = nlohmann::json::object();
  for (const auto& name : collectSchemaRefs(pathsJSON))
    if (auto s = detail::MinifiedSchema(*src_, name)) schemas[name] = toJSON(*s);
  doc["components"] = {{"schemas", std::move(schemas)}};
  std::string text;
  try {
    text = doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::Fail(Errorf(marshalError, errors::New(e.what())));
  }
  return NewFromData(text);
}

}  // namespace draxl::openapi
