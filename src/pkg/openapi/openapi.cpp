// The loaded document, kept by simdjson, and lookups in it.
#include "pkg/openapi/openapi.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <unordered_set>

#include <simdjson.h>

#include "lib/ld/ld.h"
#include "lib/simdjsonload/simdjsonload.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/openapi/source.h"

namespace draxl::openapi {

using strfmt::Errorf;

namespace detail {

// A loaded document. simdjson keeps it as one compact tape, which is far
// cheaper to build than a tree of nodes; members are decoded into
// nlohmann::json (json.cpp) only when a caller needs them whole.
struct Source {
  // The parser owns the parsed tape. root and every element below it, including those held in
  // paths and ops, point into it, so they stay valid only while this Source lives and the parser
  // is not reused.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // Path keys in byte order with their path items.
  std::vector<std::pair<std::string_view, simdjson::dom::element>> paths;
  // Every operation: index into paths, method (upper case), the object.
  struct Op {
    std::size_t path;
    std::string method;
    simdjson::dom::element object;
  };
  std::vector<Op> ops;
};

}  // namespace detail

namespace {

using detail::Source;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The eight method keys a path item may hold. Other keys, such as "parameters" or "summary", are
// not operations.
constexpr std::array<std::string_view, 8> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

bool isMethod(std::string_view k) { return std::find(kMethods.begin(), kMethods.end(), k) != kMethods.end(); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns an empty view when the key is missing or not a string, so a missing member looks the
// same as an empty one.
std::string_view stringMember(element obj, std::string_view key) {
  std::string_view v;
  if (obj[key].get(v) != simdjson::SUCCESS) return {};
  return v;
}

// Every "$ref" must point inside the document and resolve. Most point at
// the same few schemas; each distinct one is resolved once.
errors::Status checkRefs(element root, element e, int depth, std::unordered_set<std::string_view>& resolved) {
  // Bounds the recursion depth so that very deep nesting gives an error instead of exhausting the
  // stack.
  if (depth > 512) return errors::Fail(errors::New("document nests too deeply"));
  if (e.type() == element_type::ARRAY) {
    simdjson::dom::array arr = e.get_array().value_unsafe();
    for (element c : arr)
      if (auto st = checkRefs(root, c, depth + 1, resolved); !st) return st;
  } else if (e.type() == element_type::OBJECT) {
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [k, v] : obj) {
      // A non-string "$ref" is not treated as a reference and is walked like any other value.
      if (k == "$ref" && v.type() == element_type::STRING) {
        std::string_view ref = v.get_string().value_unsafe();
        // Only "#"-prefixed references are allowed, so "other.json#/X" is refused.
        if (!ref.starts_with("#"))
          return errors::Fail(Errorf("encountered disallowed external reference: %q", std::string(ref)));
        // A bare "#" names the whole document and needs no lookup. For other references, dropping
        // "#" leaves a JSON pointer such as "/components/schemas/Run". The views stored in
        // resolved point into the tape.
        if (ref.size() > 1 && !resolved.contains(ref)) {
          if (root.at_pointer(ref.substr(1)).error() != simdjson::SUCCESS)
            return errors::Fail(Errorf("failed to resolve reference %q", std::string(ref)));
          resolved.insert(ref);
        }
        continue;
      }
      if (auto st = checkRefs(root, v, depth + 1, resolved); !st) return st;
    }
  }
  return {};
}

std::vector<std::string> splitSegments(std::string_view p) { return text::Split(p, '/'); }

// Same template when placeholder names are ignored.
bool sameTemplate(std::string_view a, std::string_view b) {
  // For example, "/ws/{id}" and "/ws/{workspace_id}" count as the same. The segment counts must be
  // equal.
  auto sa = splitSegments(a), sb = splitSegments(b);
  if (sa.size() != sb.size()) return false;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    if (sa[i] == sb[i]) continue;
    if (IsPlaceholder(sa[i]) && IsPlaceholder(sb[i])) continue;
    return false;
  }
  return true;
}

// Segments without the empty ones a leading, trailing or doubled "/" makes.
std::vector<std::string> pathSegments(std::string_view p) {
  auto all = splitSegments(p);
  std::erase_if(all, [](const std::string& s) { return s.empty(); });
  return all;
}

// Edit distance between a request's segments and a template's.
double segmentDistance(const std::vector<std::string>& req, const std::vector<std::string>& tmpl) {
  // A mistyped segment costs its share of changed characters; another word
  // altogether costs what dropping one segment and adding another does.
  auto change = [](const std::string& r, const std::string& t) -> double {
    // A placeholder in the template takes any request segment at no cost.
    if (IsPlaceholder(t) || r == t) return 0;
    double n = static_cast<double>(std::max(r.size(), t.size()));
    // For example, if ld::Distance gives 1 for two four-character segments, the cost is 0.25.
    double share = static_cast<double>(ld::Distance(r, t, true)) / n;
    // Any cost above 0.4 becomes 2, which equals deleting one segment and inserting another, so a
    // substitution is never cheaper than those two steps.
    return share <= 0.4 ? share : 2;
  };
  // Two-row dynamic programme: prev[j] is the cost of turning the first i request segments into
  // the first j template segments.
  std::vector<double> prev(tmpl.size() + 1), cur(tmpl.size() + 1);
  // Row zero holds j insertions.
  for (std::size_t j = 0; j <= tmpl.size(); ++j) prev[j] = static_cast<double>(j);
  for (std::size_t i = 1; i <= req.size(); ++i) {
    cur[0] = static_cast<double>(i);
    for (std::size_t j = 1; j <= tmpl.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + change(req[i - 1], tmpl[j - 1])});
    // After the swap, prev holds the newest row. So with no request segments, the result is
    // tmpl.size().
    std::swap(prev, cur);
  }
  return prev[tmpl.size()];
}

}  // namespace

// Empty segments are dropped, so "/workspaces/ws-1/" matches "/workspaces/{id}". A placeholder in
// the request path itself matches only by equal text.
bool MatchesTemplate(std::string_view path, std::string_view pathTemplate) {
  auto p = pathSegments(path), t = pathSegments(pathTemplate);
  if (p.size() != t.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != t[i] && !IsPlaceholder(t[i])) return false;
  return true;
}

RequestHint HintForRequest(const Schema& s, std::string_view method, std::string_view path, std::size_t max) {
  RequestHint out;
  // Upper-cased so that "get" compares equal to the stored "GET".
  std::string m = upper(method);
  auto req = pathSegments(path);
  struct Candidate {
    double distance;
    bool sameMethod;
    std::size_t order;
  };
  std::vector<Candidate> near;
  auto ops = s.Operations();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    // When a template matches and the method is the same, the function returns at once with
    // Nearest left empty. Otherwise the template's method is added once to Methods, in order of
    // first appearance.
    if (MatchesTemplate(path, op.Path)) {
      if (op.Method == m) {
        out.Known = true;
        return out;
      }
      if (std::find(out.Methods.begin(), out.Methods.end(), op.Method) == out.Methods.end())
        out.Methods.push_back(op.Method);
    }
    auto tmpl = pathSegments(op.Path);
    double d = segmentDistance(req, tmpl);
    // Nearer than half the segments: anything further is another request
    // altogether. Placeholders take any segment, so the template's fixed
    // words bound it too, or any path would be near a template of many
    // placeholders.
    auto fixed = static_cast<double>(
        std::count_if(tmpl.begin(), tmpl.end(), [](const std::string& t) { return !IsPlaceholder(t); }));
    // For example, request "/workspaces/ws-1/runz" against "/workspaces/{workspace_id}/runs" gives
    // d = 0.25. The limits are 3/2 = 1.5 and 2 fixed words / 2 = 1, so it is near. A template made
    // only of placeholders is near only at distance 0.
    if (d < static_cast<double>(std::max(req.size(), tmpl.size())) / 2 && d <= fixed / 2)
      near.push_back({d, op.Method == m, i});
  }
  // The stable sort keeps document order among ties. At equal distance, an operation with the
  // requested method comes first.
  std::stable_sort(near.begin(), near.end(), [](const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.sameMethod && !b.sameMethod;
  });
  // max caps the list, so 0 gives no suggestions.
  for (std::size_t i = 0; i < near.size() && i < max; ++i) out.Nearest.push_back(ops[near[i].order]);
  return out;
}

// ---- parts of the document as JSON text ----------------------------------------

namespace detail {

// minify writes the element back out as compact JSON text, which json.cpp decodes when needed.
std::string MinifiedOperation(const Source& src, std::size_t op) { return simdjson::minify(src.ops[op].object); }

std::string MinifiedPathItem(const Source& src, std::size_t i) { return simdjson::minify(src.paths[i].second); }

std::optional<std::string> MinifiedPathParameters(const Source& src, std::size_t op) {
  element shared;
  // Returns the path item's own "parameters", or nullopt when the item has none.
  if (src.paths[src.ops[op].path].second["parameters"].get(shared) != simdjson::SUCCESS) return std::nullopt;
  return simdjson::minify(shared);
}

std::optional<std::string> MinifiedRootMember(const Source& src, std::string_view key) {
  element v;
  if (src.root[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  return simdjson::minify(v);
}

std::optional<std::string> MinifiedSchema(const Source& src, const std::string& name) {
  element all, s;
  // Returns nullopt when the document has no components/schemas or no schema of that name.
  if (src.root.at_pointer("/components/schemas").get(all) != simdjson::SUCCESS) return std::nullopt;
  if (all[name].get(s) != simdjson::SUCCESS) return std::nullopt;
  return simdjson::minify(s);
}

}  // namespace detail

// ---- wrapper -----------------------------------------------------------------

errors::Result<std::string> wrapper::MarshalJSON() const { return simdjson::minify(src_->root); }

std::vector<std::string> wrapper::PathKeys() const {
  std::vector<std::string> out;
  out.reserve(src_->paths.size());
  // Already in byte order, because paths was sorted at load.
  for (const auto& [k, _] : src_->paths) out.emplace_back(k);
  return out;
}

// The listed fields are copied now; the full object is decoded later through src_ and index_. Tags
// that are not strings are skipped.
Operation wrapper::makeOperation(std::size_t i) const {
  const auto& op = src_->ops[i];
  Operation o;
  o.Path = std::string(src_->paths[op.path].first);
  o.Method = op.method;
  o.operationId_ = std::string(stringMember(op.object, "operationId"));
  o.summary_ = std::string(stringMember(op.object, "summary"));
  o.description_ = std::string(stringMember(op.object, "description"));
  simdjson::dom::array tags;
  if (op.object["tags"].get(tags) == simdjson::SUCCESS)
    for (element t : tags)
      if (t.type() == element_type::STRING) o.tags_.emplace_back(t.get_string().value_unsafe());
  // Shares ownership of the Source, so the tape stays valid while this Operation lives.
  o.src_ = src_;
  o.index_ = i;
  return o;
}

std::vector<Operation> wrapper::Operations() const {
  std::vector<Operation> out;
  out.reserve(src_->ops.size());
  for (std::size_t i = 0; i < src_->ops.size(); ++i) out.push_back(makeOperation(i));
  return out;
}

// A linear scan that returns the first match. Because stringMember returns empty for a missing ID,
// an empty operationID matches the first operation that has no ID.
errors::Result<Operation> wrapper::OperationByID(const std::string& operationID) const {
  for (std::size_t i = 0; i < src_->ops.size(); ++i)
    if (stringMember(src_->ops[i].object, "operationId") == operationID) return makeOperation(i);
  return errors::Fail(Errorf("operation with ID %q not found", operationID));
}

std::optional<std::size_t> wrapper::findPath(const std::string& path) const {
  const auto& ps = src_->paths;
  // The binary search relies on paths being sorted at load. When there is no exact key, the first
  // key in byte order with the same template is used.
  auto it = std::lower_bound(ps.begin(), ps.end(), path,
                             [](const auto& kv, const std::string& k) { return kv.first < k; });
  if (it != ps.end() && it->first == path) return static_cast<std::size_t>(it - ps.begin());
  for (std::size_t i = 0; i < ps.size(); ++i)
    if (sameTemplate(ps[i].first, path)) return i;
  return std::nullopt;
}

// Finds every schema name reached from pathsJSON, directly or through other schemas. Each new
// name's schema is scanned in turn, and seen stops cycles such as A to B to A. Names with no
// schema still end up in the result.
std::set<std::string> wrapper::collectSchemaRefs(const std::string& pathsJSON) const {
  std::set<std::string> seen;
  std::vector<std::string> work;
  detail::ScanSchemaRefs(pathsJSON, work);
  element schemas;
  bool haveSchemas = src_->root.at_pointer("/components/schemas").get(schemas) == simdjson::SUCCESS;
  while (!work.empty()) {
    std::string name = std::move(work.back());
    work.pop_back();
    if (!seen.insert(name).second) continue;
    element s;
    if (haveSchemas && schemas[name].get(s) == simdjson::SUCCESS) detail::ScanSchemaRefs(simdjson::minify(s), work);
  }
  return seen;
}

// ---- loading -----------------------------------------------------------------

errors::Result<std::shared_ptr<const Schema>> NewFromData(std::string_view data) {
  auto src = std::make_shared<Source>();
  std::size_t first = data.find_first_not_of(" \t\r\n");
  std::string converted;
  // Input whose first non-blank character is not "{", including empty or all-blank input, goes
  // through the YAML path. data then points at converted, which lives until the function returns.
  if (first == std::string_view::npos || data[first] != '{') {
    // YAML (JSON documents always start with an object here).
    auto text = detail::YAMLToJSONText(data);
    if (!text) return errors::Fail(text.error());
    converted = std::move(*text);
    data = converted;
  }
  if (auto st = simdjsonload::Load(); !st) return errors::Fail(Errorf("failed to unmarshal data: %w", st.error()));
  // The third argument lets simdjson copy the input into a padded buffer, since a string_view
  // carries no padding.
  if (auto err = src->parser.parse(data.data(), data.size(), true).get(src->root); err != simdjson::SUCCESS)
    return errors::Fail(Errorf("failed to unmarshal data: %s", simdjsonload::ErrorText(err)));

  std::string_view version;
  element paths;
  // The version must start with "3.", so "3.0.3" and "3.1.0" pass and "2.0" fails.
  if (src->root.type() != element_type::OBJECT || src->root["openapi"].get(version) != simdjson::SUCCESS ||
      !version.starts_with("3.") || src->root["paths"].get(paths) != simdjson::SUCCESS ||
      paths.type() != element_type::OBJECT)
    return errors::Fail(errors::New("not an OpenAPI 3 document: an \"openapi\" version 3 and a \"paths\" object are required"));
  std::unordered_set<std::string_view> resolved;
  // Every reference is checked before anything is indexed, so a document that loads has only
  // internal references that resolve.
  if (auto st = checkRefs(src->root, src->root, 0, resolved); !st) return errors::Fail(st.error());

  simdjson::dom::object pathTable = paths.get_object().value_unsafe();
  // Keys are taken in document order and then sorted stably by bytes. Repeated keys keep their
  // document order.
  for (auto [k, v] : pathTable) src->paths.emplace_back(k, v);
  std::stable_sort(src->paths.begin(), src->paths.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < src->paths.size(); ++i) {
    element item = src->paths[i].second;
    // A path item that is not an object stays in paths but gives no operations.
    if (item.type() != element_type::OBJECT) continue;
    simdjson::dom::object methods = item.get_object().value_unsafe();
    for (auto [m, op] : methods)
      if (isMethod(m) && op.type() == element_type::OBJECT) src->ops.push_back({i, upper(m), op});
  }
  // The wrapper takes ownership of the Source, and each Operation it makes shares that ownership.
  return std::make_shared<wrapper>(std::move(src));
}

}  // namespace draxl::openapi
