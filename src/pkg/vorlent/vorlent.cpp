/*
 * Finds the organization and workspace a directory's configuration is bound to, and turns variable
 * files into variables ready for upload. FindCloudConfig lists the directory's ".vl" files in
 * sorted name order and parses each one. It hands each root body to extract, which looks inside
 * "vorlent" blocks for a "cloud" block or a "remote" backend and lets workspace read the
 * organization and the first usable workspace name. ParseVLVars picks JSON or the configuration
 * syntax by the path's ending. Either way it yields one ImportedVariable per top-level key:
 * strings are kept as they are, any other value becomes JSON text marked KDN, and Sensitive is set
 * by LooksSensitive.
 */
#include "pkg/vorlent/vorlent.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "lib/files/files.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/kdn/kdn.h"
#include "lib/kdn/syntax.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::vorlent {

using strfmt::Sprintf;

// FindCloudConfig returns this when no file gives a binding. That covers a directory with no ".vl"
// files and one whose files all fail to parse.
const errors::Error ErrNoCloudConfig = errors::New("no vorlent cloud/remote workspace configuration found");

namespace {

// A string value of an expression evaluated without variables or functions.
std::optional<std::string> literalString(const kdn::Expr& e) {
  auto [v, diags] = kdn::Evaluate(e);
  // An error diagnostic or a result that is not a string, such as a number, gives nothing instead
  // of a converted value.
  if (diags.HasErrors() || v.kind() != kdn::Kind::String) return std::nullopt;
  return v.AsString();
}

std::optional<CloudConfig> workspace(const kdn::Body& body) {
  kdn::BodySchema schema{{{"organization", false}}, {{"workspaces", {}}}};
  auto [c, diags] = kdn::Content(body, schema);
  // Any diagnostic in the body gives up on this whole block, and the caller moves on to the next
  // one.
  if (diags.HasErrors()) return std::nullopt;
  auto org = c.Attributes.find("organization");
  if (org == c.Attributes.end()) return std::nullopt;
  auto orgName = literalString(*org->second.Expression);
  // An organization that is empty or not a literal string rejects the block, even when it has
  // valid workspaces.
  if (!orgName || orgName->empty()) return std::nullopt;
  // The first workspaces block whose name is a non-empty literal string wins. Blocks with errors,
  // no name, or an empty or computed name are skipped, so names "" then "web" yield {org, "web"}.
  for (const auto& ws : c.Blocks) {
    auto [wc, wd] = kdn::Content(*ws.Content, kdn::BodySchema{{{"name", false}}, {}});
    if (wd.HasErrors()) continue;
    auto name = wc.Attributes.find("name");
    if (name == wc.Attributes.end()) continue;
    auto n = literalString(*name->second.Expression);
    if (!n || n->empty()) continue;
    return CloudConfig{*orgName, *n};
  }
  return std::nullopt;
}

std::optional<CloudConfig> extract(const kdn::Body& body) {
  // PartialContent leaves the file's other top-level content alone, so only vorlent blocks are
  // picked out.
  auto [top, td] = kdn::PartialContent(body, kdn::BodySchema{{}, {{"vorlent", {}}}});
  for (const auto& v : top.Blocks) {
    // A cloud block takes no label and a backend block takes one, its type. A vorlent block with
    // an error is skipped whole.
    auto [inner, id] = kdn::Content(*v.Content, kdn::BodySchema{{}, {{"cloud", {}}, {"backend", {"type"}}}});
    if (id.HasErrors()) continue;
    for (const auto& b : inner.Blocks) {
      // A backend of any type but "remote" is passed over, while cloud blocks always go to
      // workspace. Blocks are tried in file order and the first binding found is returned.
      if (b.Type == "backend" && b.Labels.at(0) != "remote") continue;
      if (auto r = workspace(*b.Content)) return r;
    }
  }
  return std::nullopt;
}

// JSON text as the service expects it: compact, keys sorted, "<", ">" and
// "&" escaped, numbers in the shortest form that reads back as the double.
// The decoder bounds the nesting, and with it this recursion.
void goJSON(std::string& out, const jsonenc::Value& j) {
  switch (j.type()) {
    case jsonenc::Value::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    case jsonenc::Value::value_t::string: out += kdn::QuoteJSON(j.get_ref<const std::string&>()); return;
    case jsonenc::Value::value_t::number_integer:
    case jsonenc::Value::value_t::number_unsigned:
    // Every number kind is converted to double before it is formatted, so 5 prints as 5 and 2.5 as
    // 2.5.
    case jsonenc::Value::value_t::number_float: out += jsonenc::FormatDoubleJSON(j.get<double>()); return;
    case jsonenc::Value::value_t::binary:
      // An integer too large for the decoder's number types is held as a binary value with its
      // digits. Here it is read back with strtod and printed like any other number, while other
      // binary values fall through to null.
      if (jsonenc::IsBigInteger(j)) {
        out += jsonenc::FormatDoubleJSON(std::strtod(jsonenc::BigIntegerDigits(j).c_str(), nullptr));
        return;
      }
      break;
    case jsonenc::Value::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < j.size(); ++i) {
        if (i) out += ',';
        goJSON(out, j[i]);
      }
      out += ']';
      return;
    }
    case jsonenc::Value::value_t::object: {
      // The decoder stores members in key order.
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Keys get the same quoting as string values, and the decoder's key order gives the sorted
        // output.
        out += kdn::QuoteJSON(it.key()) + ":";
        goJSON(out, it.value());
      }
      out += '}';
      return;
    }
    default: break;
  }
  // Null and any type not handled above, including binary values that are not big integers, print
  // as null.
  out += "null";
}

errors::Result<std::vector<ImportedVariable>> parseJSON(std::string_view data, const std::string& path) {
  // The message gives the place and the reason, never the text around it,
  // which may be part of a secret value.
  auto parsed = jsonenc::Parse(data, {.name = path});
  if (!parsed) return errors::Fail(parsed.error());
  const jsonenc::Value& j = *parsed;
  // The top level must be an object. Anything else fails with a message naming the JSON type
  // found, and a big integer is reported as "number".
  if (!j.is_object())
    return errors::Fail(errors::New(Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}",
                                            std::string(jsonenc::IsBigInteger(j) ? "number" : j.type_name()))));
  std::vector<ImportedVariable> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    ImportedVariable v;
    v.Key = it.key();
    v.Category = "vorlent";
    // A string keeps its raw text. Every other value, including null, numbers and nested objects,
    // becomes compact JSON and is flagged KDN, so {"n":5} gives Value "5" with KDN true, and
    // {"s":"5"} gives "5" with KDN false.
    if (it->is_string()) v.Value = it->get<std::string>();
    else {
      goJSON(v.Value, *it);
      v.KDN = true;
    }
    v.Sensitive = LooksSensitive(v.Key);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

bool LooksSensitive(std::string_view name) {
  std::string lower(name);
  // Matching is by substring on a lowered copy, so DB_PASSWORD and myTokenId both count as
  // sensitive.
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* w : {"secret", "token", "password", "passwd", "credential", "private", "access_key", "secret_key",
                        "api_key"})
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

errors::Result<CloudConfig> FindCloudConfig(const std::string& root) {
  DIR* d = ::opendir(root.c_str());
  if (!d) return errors::Fail(files::NewPathError("open", root, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    auto dot = n.rfind('.');
    // Only names ending in exactly ".vl" are kept, so "a.vlvars" and a name without a dot are
    // skipped.
    if (dot == std::string::npos || n.substr(dot) != ".vl") continue;
    names.push_back(n);
  }
  ::closedir(d);
  // readdir's order is unspecified, so sorting makes the chosen file the same on every run: a.vl
  // is tried before b.vl.
  std::sort(names.begin(), names.end());
  kdn::Parser parser;
  for (const auto& n : names) {
    std::string path = root == "." ? n : (root.ends_with("/") ? root + n : root + "/" + n);
    struct stat st;
    // lstat does not follow symbolic links, so only an entry that is itself a directory is skipped
    // here, along with one that can no longer be stat'ed.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto [f, diags] = parser.ParseKDNFile(path, {.maxBytes = kMaxConfigFileSize});
    // A file with parse errors is skipped instead of ending the search.
    if (diags.HasErrors()) continue;
    if (auto c = extract(*f.Root)) return *c;
  }
  return errors::Fail(ErrNoCloudConfig);
}

errors::Result<std::vector<ImportedVariable>> ParseVLVars(std::string_view data, const std::string& path) {
  // The ending alone picks the syntax: any other path is parsed as configuration text, whatever it
  // contains.
  if (path.ends_with(".json")) return parseJSON(data, path);
  auto [f, diags] = kdn::ParseConfig(data, path);
  if (diags.HasErrors()) return errors::Fail(kdn::AsError(diags));
  auto [attrs, ad] = kdn::JustAttributes(*f.Root);
  if (ad.HasErrors()) return errors::Fail(kdn::AsError(ad));
  std::vector<ImportedVariable> out;
  // Unlike the JSON path, an expression that fails to evaluate fails the whole file, and the
  // message names the variable.
  for (const auto& [name, attr] : attrs) {
    auto [v, ed] = kdn::Evaluate(*attr.Expression);
    if (ed.HasErrors()) return errors::Fail(errors::New(Sprintf("evaluate %s: %s", name, ed.Text())));
    ImportedVariable iv;
    iv.Key = name;
    iv.Category = "vorlent";
    if (v.kind() == kdn::Kind::String) {
      iv.Value = v.AsString();
    } else {
      // Non-string values are rendered as JSON and flagged KDN, and a rendering error fails the
      // whole file.
      auto j = kdn::RenderJSON(v);
      if (!j) return errors::Fail(j.error());
      iv.Value = *j;
      iv.KDN = true;
    }
    iv.Sensitive = LooksSensitive(name);
    out.push_back(std::move(iv));
  }
  return out;
}

errors::Result<std::vector<ImportedVariable>> ParseVLVarsFile(const std::string& path) {
  // Reading stops at kMaxVariableFileSize, and a read failure is returned before any parsing.
  auto data = files::ReadFile(path, {.maxBytes = kMaxVariableFileSize});
  if (!data) return errors::Fail(data.error());
  return ParseVLVars(*data, path);
}

}  // namespace draxl::vorlent
