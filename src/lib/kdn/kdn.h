// KDN, the configuration language of profile files, exec sessions, ".vl"
// configurations and ".vlvars" variable files: a reader that turns any input
// into a body or diagnostics (never a crash, hang or unbounded memory), an
// evaluator without variables or functions, schema matching, flat record
// decoding, and the writer's canonical layout.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/files/files.h"
#include "lib/kdn/value.h"

namespace draxl::kdn {

// Lines and columns count from 1; columns count characters; Byte from 0.
struct Pos {
  int Line = 1;
  int Column = 1;
  std::size_t Byte = 0;
};

struct Range {
  std::string Filename;
  Pos Start;
  Pos End;
  // "file:3,5-9", or "file:3,5-4,2" across lines.
  std::string String() const;
};

enum class Severity { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string Summary;
  std::string Detail;
  std::optional<Range> Subject;
  // "range: summary; detail" ("<nil>" without a range).
  std::string Text() const;
};

class Diagnostics : public std::vector<Diagnostic> {
 public:
  using std::vector<Diagnostic>::vector;
  bool HasErrors() const;
  void Append(const Diagnostics& o) { insert(end(), o.begin(), o.end()); }
  void Add(std::string summary, std::string detail, std::optional<Range> subject = std::nullopt);
  // "no diagnostics", one text, or the first text and ", and %d other diagnostic(s)".
  std::string Text() const;
};

// The error a failed KDN operation returns; its text is the diagnostics text.
class DiagnosticsError : public errors::Cause {
 public:
  explicit DiagnosticsError(Diagnostics d) : diags(std::move(d)) {}
  std::string Text() const override { return diags.Text(); }
  std::string TypeName() const override { return "kdn.Diagnostics"; }
  Diagnostics diags;
};
errors::Error AsError(Diagnostics d);

struct Expr;  // the expression tree (parser.h)
struct Body;

struct Attribute {
  std::string Name;
  std::shared_ptr<const Expr> Expression;
  Range NameRange;
  Range SrcRange;
};

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  std::shared_ptr<const Body> Content;
  Range TypeRange;
  std::vector<Range> LabelRanges;
  Range SrcRange;
};

struct Body {
  std::vector<Attribute> Attributes;  // source order, unique names
  std::vector<Block> Blocks;          // source order
  Range SrcRange;
  // Where a missing attribute is reported.
  Range MissingItemRange() const;
};

struct File {
  std::shared_ptr<const Body> Root;
  std::string Bytes;
};

// Parses the native syntax. The body is always present (possibly partial).
std::pair<File, Diagnostics> ParseConfig(std::string_view src, const std::string& filename);

// Reads and parses files once each, caching the result by file name.
class Parser {
 public:
  // A file that cannot be read (options.maxBytes bounds it) gives one error diagnostic.
  std::pair<File, Diagnostics> ParseKDNFile(const std::string& filename, files::ReadOptions options);

 private:
  std::map<std::string, std::pair<File, Diagnostics>> files_;
};

struct AttributeSchema {
  std::string Name;
  bool Required = false;
};
struct BlockHeaderSchema {
  std::string Type;
  std::vector<std::string> LabelNames;
};
struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockHeaderSchema> Blocks;
};
struct BodyContent {
  std::map<std::string, Attribute> Attributes;
  std::vector<Block> Blocks;
  Range MissingItemRange;
};

// Strict: everything the schema does not name is an error.
std::pair<BodyContent, Diagnostics> Content(const Body& body, const BodySchema& schema);
// Partial: everything the schema does not name is left alone.
std::pair<BodyContent, Diagnostics> PartialContent(const Body& body, const BodySchema& schema);
// The attributes by name; any block is an error.
std::pair<std::map<std::string, Attribute>, Diagnostics> JustAttributes(const Body& body);

// Evaluates with no variables and no functions.
std::pair<Value, Diagnostics> Evaluate(const Expr& e);

// A flat record described field by field: the attribute name, whether it
// may be absent, and where its value lives. An optional target stays unset
// when the attribute is absent or null.
struct Field {
  std::string Name;
  bool Optional = false;
  std::variant<std::string*, bool*, std::optional<std::string>*, std::optional<bool>*> Target;
};
using Record = std::vector<Field>;

// Decodes a whole file into the record (".kdn" native syntax, ".json" the
// JSON form), read as files::ReadFile reads. Errors carry DiagnosticsError.
errors::Status DecodeFile(const std::string& filename, const Record& record, files::ReadOptions options);
// The same for text already in memory.
errors::Status DecodeBytes(std::string_view src, const std::string& filename, const Record& record);

// The canonical file text of a record: one aligned attribute line per field
// in declaration order, unset optional fields left out.
std::string EncodeRecord(const Record& record);

// A string literal in the writer's escaping.
std::string QuoteString(std::string_view s);

}  // namespace draxl::kdn
