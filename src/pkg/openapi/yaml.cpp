// YAML documents, read with yaml-cpp into plain values.
#include <charconv>

#include <yaml-cpp/yaml.h>

#include "pkg/openapi/source.h"

namespace draxl::openapi::detail {
namespace {

// YAML scalars: quoted ones stay strings; plain ones may be null, booleans
// or numbers, as a YAML 1.2 core-schema reader sees them.
YAMLValue yamlScalar(const YAML::Node& n) {
  YAMLValue v;
  const std::string& s = n.Scalar();
  v.kind = YAMLValue::Kind::String;
  v.s = s;
  // A scalar carrying yaml-cpp's non-specific "!" tag is not a plain scalar, so a quoted "true" or
  // "12" keeps the String kind set just above.
  if (n.Tag() == "!") return v;
  // An empty plain scalar, such as the value in "key:" with nothing after it, reads as null.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    v.kind = YAMLValue::Kind::Null;
    v.s.clear();
    return v;
  }
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    v.kind = YAMLValue::Kind::Bool;
    // The list above fixes the spelling, so the first letter is enough: "True" gives true and
    // "FALSE" gives false.
    v.b = s[0] == 't' || s[0] == 'T';
    v.s.clear();
    return v;
  }
  std::int64_t i = 0;
  // The whole text must be consumed, so "12" becomes an Int while "12px" does not; a value beyond
  // int64 fails here and is tried as a double next.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (ec == std::errc() && p == s.data() + s.size()) {
    v.kind = YAMLValue::Kind::Int;
    v.i = i;
    v.s.clear();
    return v;
  }
  double d = 0;
  // "1.5" and "1e3" become doubles; text that neither parse takes whole, such as "abc", keeps the
  // String kind.
  auto [p2, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec2 == std::errc() && p2 == s.data() + s.size()) {
    v.kind = YAMLValue::Kind::Double;
    v.d = d;
    v.s.clear();
  }
  return v;
}

YAMLValue convert(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      return yamlScalar(n);
    case YAML::NodeType::Sequence: {
      YAMLValue a;
      a.kind = YAMLValue::Kind::Sequence;
      for (const auto& c : n) a.items.push_back(convert(c));
      return a;
    }
    case YAML::NodeType::Map: {
      YAMLValue o;
      o.kind = YAMLValue::Kind::Map;
      for (const auto& kv : n) o.members.emplace_back(kv.first.Scalar(), convert(kv.second));
      return o;
    }
    default:
      // Null and undefined nodes, including an empty document, become the default Null value.
      return {};
  }
}

}  // namespace

errors::Result<YAMLValue> LoadYAML(std::string_view data) {
  try {
    return convert(YAML::Load(std::string(data)));
  } catch (const std::exception& e) {
    // yaml-cpp reports syntax errors by throwing, and the reader's message becomes the error text.
    return errors::Fail(errors::New(e.what()));
  }
}

}  // namespace draxl::openapi::detail
