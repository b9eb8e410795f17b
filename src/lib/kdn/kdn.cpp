/*
 * Implements KDN diagnostics, schema matching of parsed bodies, decoding of flat records from
 * native or JSON files, and the canonical writer. Decoding runs DecodeFile, then DecodeBytes,
 * which picks a parser by the lowercased file suffix and stops on any parse error. decodeBody then
 * builds a strict schema from the record, matches it with Content, evaluates each present
 * attribute and stores the result through the field's pointer. Content and PartialContent share
 * one matcher that differs only in whether unnamed arguments and block types are reported, and
 * EncodeRecord reads the same pointers back out, quoting strings with QuoteString.
 */
#include "lib/kdn/kdn.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "lib/jsonenc/jsonenc.h"
#include "lib/kdn/syntax.h"
#include "lib/ld/ld.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::kdn {

using strfmt::Sprintf;

std::string Range::String() const {
  // The end line is left out only when both ends share a line; the filename is written as given,
  // even if empty.
  if (Start.Line == End.Line) return Sprintf("%s:%d,%d-%d", Filename, Start.Line, Start.Column, End.Column);
  return Sprintf("%s:%d,%d-%d,%d", Filename, Start.Line, Start.Column, End.Line, End.Column);
}

std::string Diagnostic::Text() const {
  return Sprintf("%s: %s; %s", Subject ? Subject->String() : std::string("<nil>"), Summary, Detail);
}

bool Diagnostics::HasErrors() const {
  // Only Error severity counts, so a list holding only warnings reports no errors.
  return std::any_of(begin(), end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

void Diagnostics::Add(std::string summary, std::string detail, std::optional<Range> subject) {
  // Every diagnostic made through Add is an error, and the subject may be absent, which Text
  // prints as "<nil>".
  push_back(Diagnostic{Severity::Error, std::move(summary), std::move(detail), std::move(subject)});
}

std::string Diagnostics::Text() const {
  if (empty()) return "no diagnostics";
  std::string t = front().Text();
  // With three diagnostics the result is the first one's text followed by ", and 2 other
  // diagnostic(s)"; the others' texts are never shown.
  if (size() > 1) t += Sprintf(", and %d other diagnostic(s)", int(size() - 1));
  return t;
}

errors::Error AsError(Diagnostics d) { return errors::Make<DiagnosticsError>(std::move(d)); }

// A zero-width range at the body's start, since an absent attribute has no source position of its
// own.
Range Body::MissingItemRange() const { return Range{SrcRange.Filename, SrcRange.Start, SrcRange.Start}; }

namespace {

// " Did you mean %q?" for the first candidate within two edits, else "".
std::string suggestion(const std::string& given, const std::vector<std::string>& candidates) {
  // Candidates are tried in order and the first close one wins, even if a later one is closer.
  for (const auto& c : candidates)
    if (ld::Distance(given, c, false) < 3) return Sprintf(" Did you mean %q?", c);
  return "";
}

std::pair<BodyContent, Diagnostics> content(const Body& body, const BodySchema& schema, bool strict) {
  BodyContent out;
  Diagnostics diags;
  out.MissingItemRange = body.MissingItemRange();
  // Each schema attribute takes the first body attribute of that name; a missing required one is
  // reported at the body's zero-width start range, an optional one is simply absent from the map.
  for (const auto& as : schema.Attributes) {
    auto it = std::find_if(body.Attributes.begin(), body.Attributes.end(),
                           [&](const Attribute& a) { return a.Name == as.Name; });
    if (it != body.Attributes.end()) out.Attributes.emplace(as.Name, *it);
    else if (as.Required)
      diags.Add("Missing required argument",
                Sprintf("The argument %q is required, but no definition was found.", as.Name), out.MissingItemRange);
  }
  for (const auto& blk : body.Blocks) {
    auto bs = std::find_if(schema.Blocks.begin(), schema.Blocks.end(),
                           [&](const BlockHeaderSchema& s) { return s.Type == blk.Type; });
    // Block types the schema does not name are dropped here; only strict mode reports them below.
    if (bs == schema.Blocks.end()) continue;
    // With labels (name, kind) and one label given, the summary reads "Missing kind for <type>"
    // and the detail lists "name, kind"; the block is not added to the output.
    if (blk.Labels.size() < bs->LabelNames.size()) {
      const auto& missing = bs->LabelNames[blk.Labels.size()];
      std::string names;
      for (const auto& n : bs->LabelNames) names += (names.empty() ? "" : ", ") + n;
      diags.Add(Sprintf("Missing %s for %s", missing, blk.Type),
                Sprintf("All %s blocks must have %d labels (%s).", blk.Type, int(bs->LabelNames.size()), names),
                blk.TypeRange);
      continue;
    }
    if (blk.Labels.size() > bs->LabelNames.size()) {
      std::string detail = bs->LabelNames.empty()
                               ? Sprintf("No labels are expected for %s blocks.", blk.Type)
                               : Sprintf("Only %d labels are expected for %s blocks.", int(bs->LabelNames.size()), blk.Type);
      // With one label expected and two given, this points at LabelRanges[1], the first extra
      // label, so LabelRanges must have an entry per label.
      diags.Add(Sprintf("Extraneous label for %s", blk.Type), detail, blk.LabelRanges[bs->LabelNames.size()]);
      continue;
    }
    out.Blocks.push_back(blk);
  }
  // Partial matching ends here, so unknown arguments and blocks raise nothing.
  if (!strict) return {std::move(out), std::move(diags)};
  std::vector<std::string> attributeNames, unsetNames, blockTypes;
  for (const auto& as : schema.Attributes) {
    attributeNames.push_back(as.Name);
    // Only schema arguments left unset become suggestions, so an unknown name is never pointed at
    // an argument already defined.
    if (!out.Attributes.contains(as.Name)) unsetNames.push_back(as.Name);
  }
  for (const auto& bs : schema.Blocks) blockTypes.push_back(bs.Type);
  auto known = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (const auto& a : body.Attributes)
    if (!known(attributeNames, a.Name))
      diags.Add("Unsupported argument",
                Sprintf("An argument named %q is not expected here.%s", a.Name, suggestion(a.Name, unsetNames)),
                a.NameRange);
  for (const auto& blk : body.Blocks)
    if (!known(blockTypes, blk.Type))
      diags.Add("Unsupported block type",
                Sprintf("Blocks of type %q are not expected here.%s", blk.Type, suggestion(blk.Type, blockTypes)),
                blk.TypeRange);
  return {std::move(out), std::move(diags)};
}

// Takes the suffix after the last dot of the last path segment: "conf/A.KDN" gives ".kdn",
// "dir.d/file" and "file" give "", and "a." gives ".".
std::string lowerExt(const std::string& name) {
  auto slash = name.find_last_of('/');
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot);
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The JSON form: one object whose members are the attributes.
std::pair<std::shared_ptr<Body>, Diagnostics> parseJSONBody(std::string_view src, const std::string& filename) {
  // JSON carries no positions here, so every range in the resulting body is the file's
  // position-less default range.
  Diagnostics diags;
  auto body = std::make_shared<Body>();
  body->SrcRange = Range{filename, Pos{}, Pos{}};
  auto parsed = jsonenc::ParsePlain(src);
  if (!parsed) {
    diags.Add("Invalid JSON", Sprintf("The file %s is not valid JSON: %s.", filename, parsed.error().Text()),
              body->SrcRange);
    return {body, diags};
  }
  nlohmann::json& j = *parsed;
  if (!j.is_object()) {
    diags.Add("Invalid JSON", "The root of the file must be a JSON object.", body->SrcRange);
    return {body, diags};
  }
  // Each member becomes one literal attribute; arrays and objects are reported and skipped while
  // the remaining members are still read.
  for (auto& [k, v] : j.items()) {
    auto e = std::make_shared<Expr>();
    e->kind = ExprKind::Literal;
    e->range = body->SrcRange;
    if (v.is_string()) e->literal = Value::Str(v.get<std::string>());
    else if (v.is_boolean()) e->literal = Value::Bool(v.get<bool>());
    else if (v.is_number()) {
      // The number goes through its JSON text so that Number::Parse, not a C++ numeric type,
      // decides its value.
      auto n = Number::Parse(v.dump(), true);
      if (n) e->literal = Value::Num(*n);
    } else if (!v.is_null()) {
      diags.Add("Unsupported JSON value", Sprintf("The member %q must be a string, number, bool or null.", k), body->SrcRange);
      continue;
    }
    body->Attributes.push_back(Attribute{k, e, body->SrcRange, body->SrcRange});
  }
  return {body, diags};
}

Diagnostics decodeBody(const Body& body, const Record& record) {
  BodySchema schema;
  // An attribute is required exactly when its field is not Optional, and the strict Content call
  // makes any attribute the record does not name an error.
  for (const auto& f : record) schema.Attributes.push_back({f.Name, !f.Optional});
  auto [c, diags] = Content(body, schema);
  for (const auto& f : record) {
    auto it = c.Attributes.find(f.Name);
    if (it == c.Attributes.end()) continue;
    auto [v, ed] = Evaluate(*it->second.Expression);
    // A field whose expression fails to evaluate keeps its old value, and the loop moves on so
    // every field's problems are gathered in one pass.
    if (ed.HasErrors()) {
      diags.Append(ed);
      continue;
    }
    const Range& r = it->second.Expression->range;
    auto unsuitable = [&](const errors::Error& e) {
      diags.Add("Unsuitable value type", Sprintf("Unsuitable value: %s", e.Text()), r);
    };
    // Dispatches on the target's pointer type; a value that fails conversion is reported and
    // leaves the target untouched.
    std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<bool>>) {
            // Only optional targets accept null, by being reset; any other target reports null as
            // unsuitable just below.
            if (v.IsNull()) {
              target->reset();
              return;
            }
          }
          if (v.IsNull()) {
            unsuitable(errors::New("a value is required, but it is null"));
            return;
          }
          // Plain and optional strings convert with ToString; the else branch covers bool and
          // optional<bool> with ToBool.
          if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
            auto s = ToString(v);
            if (!s) return unsuitable(s.error());
            *target = *s;
          } else {
            auto b = ToBool(v);
            if (!b) return unsuitable(b.error());
            *target = *b;
          }
        },
        f.Target);
  }
  return diags;
}

bool isPrintable(std::int32_t cp) {
  // The ASCII space is kept as is, while other space separators such as U+00A0 fall in ZS and get
  // escaped.
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return false;
    default: return true;
  }
}

}  // namespace

std::pair<BodyContent, Diagnostics> Content(const Body& body, const BodySchema& schema) {
  return content(body, schema, true);
}

std::pair<BodyContent, Diagnostics> PartialContent(const Body& body, const BodySchema& schema) {
  return content(body, schema, false);
}

std::pair<std::map<std::string, Attribute>, Diagnostics> JustAttributes(const Body& body) {
  std::map<std::string, Attribute> out;
  Diagnostics diags;
  if (!body.Blocks.empty()) {
    // Only the first block is reported, and all attributes are still returned; a repeated name
    // keeps its first definition.
    const auto& b = body.Blocks.front();
    diags.Add(Sprintf("Unexpected %q block", b.Type), "Blocks are not allowed here.", b.TypeRange);
  }
  for (const auto& a : body.Attributes) out.emplace(a.Name, a);
  return {std::move(out), std::move(diags)};
}

errors::Status DecodeBytes(std::string_view src, const std::string& filename, const Record& record) {
  std::string ext = lowerExt(filename);
  Diagnostics diags;
  std::shared_ptr<const Body> body;
  // A native parse may yield a partial body, but any error diagnostic returns before decodeBody
  // can see it.
  if (ext == ".kdn") {
    auto [f, d] = ParseConfig(src, filename);
    diags = std::move(d);
    body = f.Root;
  } else if (ext == ".json") {
    auto [b, d] = parseJSONBody(src, filename);
    diags = std::move(d);
    body = b;
  } else {
    // This diagnostic has no source range because the file's content was never read.
    diags.Add("Unsupported file format",
              Sprintf("Cannot read from %s: unrecognized file format suffix %q.", filename, ext));
    return errors::Fail(AsError(std::move(diags)));
  }
  if (diags.HasErrors()) return errors::Fail(AsError(std::move(diags)));
  diags.Append(decodeBody(*body, record));
  if (diags.HasErrors()) return errors::Fail(AsError(std::move(diags)));
  // Success returns an empty status, so any warnings collected along the way are dropped.
  return {};
}

errors::Status DecodeFile(const std::string& filename, const Record& record, files::ReadOptions options) {
  std::string ext = lowerExt(filename);
  // An unknown suffix is passed on with empty text so DecodeBytes produces its "Unsupported file
  // format" error without the file being read.
  if (ext != ".kdn" && ext != ".json") return DecodeBytes("", filename, record);
  auto data = files::ReadFile(filename, options);
  if (!data) {
    Diagnostics d;
    // A missing file and any other read failure get different summaries; both end as a
    // one-diagnostic error.
    if (files::IsNotExist(data.error())) {
      d.Add("Configuration file not found", Sprintf("The configuration file %s does not exist.", filename));
    } else {
      d.Add("Failed to read configuration", Sprintf("Can't read %s: %s.", filename, files::Reason(data.error())));
    }
    return errors::Fail(AsError(std::move(d)));
  }
  return DecodeBytes(*data, filename, record);
}

std::string QuoteString(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      // Doubling the sigil before a brace keeps "${" and "%{" literal: "a${b}" is written as
      // "a$${b}"; a lone '$' or '%' falls through and is copied like any character.
      case '$':
      case '%':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          out.push_back(c);
          out.push_back(c);
          out.push_back('{');
          i += 2;
          continue;
        }
        break;
      default: break;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), utf8proc_ssize_t(s.size() - i), &cp);
    // Each invalid byte is replaced and skipped on its own, so two bad bytes give two replacement
    // escapes.
    if (n <= 0) {  // not UTF-8: write the replacement character
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (isPrintable(cp)) {
      out.append(s.substr(i, std::size_t(n)));
    } else if (cp > 0xFFFF) {
      out += "\\U";
      for (int k = 7; k >= 0; --k) out.push_back(hex[(cp >> (4 * k)) & 15]);
    } else {
      out += "\\u";
      for (int k = 3; k >= 0; --k) out.push_back(hex[(cp >> (4 * k)) & 15]);
    }
    i += std::size_t(n);
  }
  return out + "\"";
}

std::string EncodeRecord(const Record& record) {
  // Lines are collected first because the padding depends on the longest name among fields
  // actually written.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& f : record) {
    std::visit(
        [&](auto* target) {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) lines.emplace_back(f.Name, QuoteString(*target));
          else if constexpr (std::is_same_v<T, bool>) lines.emplace_back(f.Name, *target ? "true" : "false");
          else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (*target) lines.emplace_back(f.Name, QuoteString(**target));
          } else {
            if (*target) lines.emplace_back(f.Name, **target ? "true" : "false");
          }
        },
        f.Target);
  }
  std::size_t width = 0;
  for (const auto& [n, v] : lines) width = std::max(width, n.size());
  std::string out;
  // With names "a" and "name" the width is 4, so the first line is "a" plus three spaces, then " =
  // " and its value; an empty record gives "".
  for (const auto& [n, v] : lines) out += n + std::string(width - n.size(), ' ') + " = " + v + "\n";
  return out;
}

}  // namespace draxl::kdn
