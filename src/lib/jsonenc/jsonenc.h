// JSON values for output: decoding that keeps integers exact and object keys
// in ascending byte order, and the one encoder every JSON result goes through
// (two-space indent, "<", ">" and "&" escaped, shortest round-trip doubles).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/errors/errors.h"

namespace draxl::jsonenc {

// Objects keep the order their members were inserted in; Parse inserts them
// sorted, so decoded maps encode in key order and records built by hand in
// declaration order.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that Parse accepts and Encode writes.
// Encoding, copying and templating recurse, so the cap keeps them well
// inside a thread's stack, sanitizer builds included.
inline constexpr int kMaxDepth = 1000;

// Texts of this size or more are read with simdjson, whose library takes a
// millisecond or two to load on first use; smaller ones, and whatever that
// path declines, with nlohmann::json's SAX parser. Both give the same value
// and the errors are always the SAX parser's.
inline constexpr std::size_t kSimdParseMin = 32 * 1024;

// Which path reads the text. Sax and Simd are for tests, which compare the
// two: Simd fails where that path would leave the text to the SAX parser.
enum class Decoder { Auto, Sax, Simd };

struct ParseOptions {
  bool sort_keys = true;
  int max_depth = kMaxDepth;
  Decoder decoder = Decoder::Auto;
  // The file the text comes from, for messages; empty when it has none.
  std::string_view name;
};

// Text that is not JSON: where, and why in plain words. Text() is
// "NAME: invalid JSON at line L, column C: REASON", without "NAME: " for
// text that has no name; the parser's own messages never show.
class SyntaxError final : public errors::Cause {
 public:
  SyntaxError(std::string name, std::size_t line, std::size_t column, std::string reason)
      : Name(std::move(name)), Line(line), Column(column), Reason(std::move(reason)) {}
  std::string Text() const override;
  std::string TypeName() const override { return "*jsonenc.SyntaxError"; }

  std::string Name;
  std::size_t Line;
  std::size_t Column;  // in bytes, from 1
  std::string Reason;
};

// The one way JSON text is decoded. Integers that fit 64 bits stay
// integers; longer ones keep their digits (see IsBigInteger); duplicate keys
// keep the last value. Fails with a SyntaxError, or when nesting is deeper
// than max_depth.
errors::Result<Value> Parse(std::string_view text, ParseOptions opts = {});

// The same text decoded into the library's plain value (keys sorted, no
// depth limit, big integers as doubles), for code that walks a document
// once; fails with a SyntaxError.
errors::Result<nlohmann::json> ParsePlain(std::string_view text, std::string_view name = {});

// Fails, as Parse does, when JSON text nests arrays and objects deeper than
// max_depth; says nothing else about the text. For text that another
// decoder reads and that something then recurses over.
errors::Status CheckDepth(std::string_view text, int max_depth = kMaxDepth);

// The same check on a text that arrives in pieces, cut anywhere.
class DepthScanner {
 public:
  explicit DepthScanner(int max_depth = kMaxDepth) : max_(max_depth) {}
  // False once the text so far nests deeper than the limit.
  bool Scan(std::string_view piece);
  bool Exceeded() const { return exceeded_; }
  // CheckDepth's failure for this limit.
  errors::Error Failure() const;

 private:
  int max_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool exceeded_ = false;
};

struct EncodeOptions {
  int indent = 2;  // spaces per level; negative for compact output
  bool sort_keys = false;  // objects in ascending key order instead of stored order
  bool escape_html = true;  // "<", ">", "&" as \u003c, \u003e, \u0026
};

// Appends the encoding of v to out. Fails on NaN or infinity and on nesting
// deeper than kMaxDepth; out then holds a partial text.
errors::Status EncodeTo(std::string& out, const Value& v, EncodeOptions opts = {});
errors::Result<std::string> Encode(const Value& v, EncodeOptions opts = {});

// Fails as Encode(v) fails, without writing the text; otherwise gives the
// deepest nesting of arrays and objects in v.
errors::Result<int> CheckEncodable(const Value& v);

// Makes a value that CheckEncodable accepts what Parse gives for its
// encoding, without writing the text: members in ascending key order,
// numbers typed as Parse types their text (a whole double such as 1.0
// becomes an integer).
void Reparse(Value& v);

// Appends s as a quoted JSON string (invalid UTF-8 becomes U+FFFD).
void EncodeString(std::string& out, std::string_view s, bool escape_html = true);

// Number texts: JSON form (plain decimal between 1e-6 and 1e21, else
// exponent form such as 1e+21 or 1e-7) and the default text form used by
// templates (exponent form below 1e-4 and from 1e6 on, such as 1.5e+06).
// Both are the shortest text that reads back to the same double.
std::string FormatDoubleJSON(double d);
std::string FormatDoubleText(double d);

// An integer too long for 64 bits, kept as its decimal digits.
bool IsBigInteger(const Value& v);
std::string BigIntegerDigits(const Value& v);
Value MakeBigInteger(std::string_view digits);

// Default text form of a scalar: strings as they are, true/false, integers
// in decimal, doubles as FormatDoubleText, null as "<nil>"; arrays and
// objects as compact JSON.
std::string Text(const Value& v);

}  // namespace draxl::jsonenc
