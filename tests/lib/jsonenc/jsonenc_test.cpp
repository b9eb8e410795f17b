/*
 * Tests the JSON layer around Parse and Encode: key order and duplicates, escaping, exact big
 * integers and shortest doubles, the nesting limit, rebuilding in-memory values, and number and
 * default text forms. roundTrip turns each failure into "ERROR: " plus its text, so one string
 * comparison covers success and failure alike. The depth tests require three routes to agree:
 * Parse, CheckDepth on a whole text, and a DepthScanner fed in pieces. The syntax error tests
 * require Parse and ParsePlain to give the same line, column and reason, with ParsePlain adding
 * the file name in front.
 */
#include "lib/jsonenc/jsonenc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace draxl::jsonenc {
namespace {

// Parses with default options and encodes with o. It returns the first error met, so a parse
// failure never reaches Encode.
std::string roundTrip(std::string_view in, EncodeOptions o = {}) {
  auto v = Parse(in);
  if (!v) return "ERROR: " + v.error().Text();
  auto s = Encode(*v, o);
  if (!s) return "ERROR: " + s.error().Text();
  return *s;
}

TEST(JSONEnc, Encoding) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // keys in ascending byte order (upper case and "-" before lower case)
      {R"({"b":1,"a":2,"B":3,"a-b":4})", "{\n  \"B\": 3,\n  \"a\": 2,\n  \"a-b\": 4,\n  \"b\": 1\n}"},
      {R"({"s":"<a href=\"x\">&</a>"})", "{\n  \"s\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"\n}"},
      {R"([1,[2,[]],{}])", "[\n  1,\n  [\n    2,\n    []\n  ],\n  {}\n]"},
      // integers stay exact, including ones longer than 64 bits
      {"[9007199254740993,18446744073709551615,-9223372036854775808,123456789012345678901234567890]",
       "[\n  9007199254740993,\n  18446744073709551615,\n  -9223372036854775808,\n  123456789012345678901234567890\n]"},
      // doubles: shortest text that reads back
      {"[0.1,1.5,2.0,1e21,1e20,1e-7,0.000001,-0.0,1.7976931348623157e308]",
       "[\n  0.1,\n  1.5,\n  2,\n  1e+21,\n  100000000000000000000,\n  1e-7,\n  0.000001,\n  -0,\n  "
       "1.7976931348623157e+308\n]"},
      {R"("tab\t nl\n ctl\u0001 ls\u2028 é 日本")", "\"tab\\t nl\\n ctl\\u0001 ls\\u2028 é 日本\""},
      {R"({"a":1,"a":2})", "{\n  \"a\": 2\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.want) << c.in;
  // With options {-1, false, false} the output is one line and "<" stays literal. Keys still come
  // out sorted, because parsing has already sorted the object.
  EXPECT_EQ(roundTrip(R"({"b":[1,2],"a":"<"})", EncodeOptions{-1, false, false}), R"({"a":"<","b":[1,2]})");
}

// Either decoder sorts each object on its own, the last of duplicate keys
// winning, whatever came before it in the text.
TEST(JSONEnc, ObjectsAreSortedAndTheLastDuplicateWins) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3,"c":4,"a":5})", R"({"a":5,"b":2,"c":4})"},
      {R"({"b":1,"b":{"z":1,"y":2},"a":0})", R"({"a":0,"b":{"y":2,"z":1}})"},
      {R"([{"c":3,"b":2,"a":1,"d":0},{"x":1},{},{"b":[{"k":1,"j":2},{"i":3}],"a":{"n":{"m":1,"l":2}}}])",
       R"([{"a":1,"b":2,"c":3,"d":0},{"x":1},{},{"a":{"n":{"l":2,"m":1}},"b":[{"j":2,"k":1},{"i":3}]}])"},
      {R"({"a":[{"q":1,"p":2}],"b":[],"c":{"s":[{"u":1,"t":2}]}})",
       R"({"a":[{"p":2,"q":1}],"b":[],"c":{"s":[{"t":2,"u":1}]}})"},
      {R"({"":1,"a":{"":2,"b":3,"":4},"A":5})", R"({"":1,"A":5,"a":{"":4,"b":3}})"},
  };
  // Large enough that the sort is no insertion sort, with one key five times.
  Case many;
  // Keys are written from k39 down to k00. At i = 32, 24, 16, 8 and 0 an extra "k20" is added with
  // value 100 + i. The one added at i = 0 comes after the original "k20":20 (written at i = 20),
  // so it is the last "k20" and its value 100 must win.
  for (int i = 39; i >= 0; --i) {
    // Two-digit suffixes make byte order the same as numeric order: k00 through k39.
    std::string k = R"("k)" + std::to_string(i / 10) + std::to_string(i % 10) + R"(":)";
    many.in += (many.in.empty() ? "{" : ",") + k + std::to_string(i);
    if (i % 8 == 0) many.in += R"(,"k20":)" + std::to_string(100 + i);
  }
  many.in += "}";
  for (int i = 0; i < 40; ++i) {
    std::string k = R"("k)" + std::to_string(i / 10) + std::to_string(i % 10) + R"(":)";
    many.want += (many.want.empty() ? "{" : ",") + k + (i == 20 ? "100" : std::to_string(i));
  }
  many.want += "}";
  // Each decoder is chosen explicitly, so both sort and drop duplicates the same way whatever the
  // text's length.
  for (Decoder d : {Decoder::Sax, Decoder::Simd}) {
    for (const auto& c : {cases[0], cases[1], cases[2], cases[3], cases[4], many}) {
      ParseOptions o;
      o.decoder = d;
      auto v = Parse(c.in, o);
      ASSERT_TRUE(v) << c.in;
      EXPECT_EQ(Encode(*v, {-1, false, false}).value(), c.want) << c.in;
    }
  }
}

// An object built in memory keeps its insertion order with {-1}. Setting the second option to true
// sorts it.
TEST(JSONEnc, RecordsKeepDeclarationOrderUnlessSorted) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = 2;
  EXPECT_EQ(*Encode(v, {-1}), R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(*Encode(v, {-1, true}), R"({"alpha":2,"zeta":1})");
}

TEST(JSONEnc, InvalidUTF8BecomesReplacementCharacter) {
  std::string out;
  // The literal is split after \xff because a hex escape takes every following hex digit, and "b"
  // is one. Both the lone \xff and the cut sequence \xc3 at the end each become one U+FFFD.
  EncodeString(out, std::string("a\xff" "b\xc3", 4));
  EXPECT_EQ(out, "\"a\\ufffdb\\ufffd\"");
}

// The last check requires that no error text carries the "[json.exception" prefix of nlohmann's
// exceptions.
TEST(JSONEnc, Failures) {
  EXPECT_FALSE(Encode(Value(std::nan(""))));
  EXPECT_FALSE(Parse("{\"a\":"));
  EXPECT_FALSE(Parse("[1] x"));
  auto e = Parse("{\"a\" 1}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text().find("[json.exception"), std::string::npos) << e.error().Text();
}

// Exactly kMaxDepth nested empty arrays parse and encode back byte for byte. Text renders empty
// arrays as brackets, so its length matches too. One more level must fail with a "nesting depth"
// message.
TEST(JSONEnc, DeepDocuments) {
  const int depth = kMaxDepth;
  std::string doc(depth, '[');
  doc += std::string(depth, ']');
  auto v = Parse(doc);
  ASSERT_TRUE(v) << v.error().Text();
  auto s = Encode(*v, {-1});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(*s, doc);
  EXPECT_EQ(Text(*v).size(), doc.size());

  std::string deeper = "[" + doc + "]";
  auto d = Parse(deeper);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().Text().find("nesting depth"), std::string::npos);

  // The check without decoding agrees, and brackets in strings do not count.
  EXPECT_TRUE(CheckDepth(doc));
  auto c = CheckDepth(deeper);
  ASSERT_FALSE(c);
  // CheckDepth must refuse with the very same text as Parse.
  EXPECT_EQ(c.error().Text(), d.error().Text());
  // With limit 2: in ["\\", [[]]] the escaped backslash ends its string at the next quote, so [[]]
  // inside the outer array makes depth 3, which fails. In ["\"[[[", ...] the escaped quote keeps
  // the string open, so its brackets never count.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a": [1, "{[[["]})", true},
      {R"(["\"[[[", "\\", []])", true},
      {R"(["\\", [[]]])", false},
      {R"([[[1]]])", false},
      {R"({"x": {"y": {"z": 1}}})", false},
      {R"("[[[[[[")", true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(bool(CheckDepth(k.text, 2)), k.ok) << k.text;
    // Cut anywhere, escapes and quotes included, the text reads the same.
    for (std::size_t piece : {1, 2, 3}) {
      DepthScanner scan(2);
      for (std::size_t i = 0; i < k.text.size(); i += piece) scan.Scan(std::string_view(k.text).substr(i, piece));
      EXPECT_EQ(!scan.Exceeded(), k.ok) << k.text << " in pieces of " << piece;
    }
  }
}

// A value built or changed in memory comes out of Reparse as it would come
// back from its own text, and CheckEncodable fails as Encode does.
TEST(JSONEnc, ReparseIsEncodeThenParse) {
  // The values added next are built in memory: an int64, a double near the top of the range, and a
  // whole double 2.0 under key "0". back is what those values become after a trip through text.
  auto v = Parse(R"({"b":{"z":1,"a":[1.0,-0.0,1e6,0.5,-2,123456789012345678901234567890]},"a":"<x>"})");
  ASSERT_TRUE(v);
  (*v)["b"]["m"] = std::int64_t{7};
  (*v)["b"]["n"] = -1.5e300;
  (*v)["0"] = 2.0;
  auto text = Encode(*v, {-1});
  ASSERT_TRUE(text);
  auto back = Parse(*text);
  ASSERT_TRUE(back);
  auto depth = CheckEncodable(*v);
  ASSERT_TRUE(depth);
  // 3 counts the root object, "b", and the array under "a"; the scalars add no level.
  EXPECT_EQ(*depth, 3);
  Reparse(*v);
  // After Reparse, the in-memory value must equal back both as a value and once encoded.
  EXPECT_EQ(*v, *back);
  EXPECT_EQ(Encode(*v, {-1}).value(), Encode(*back, {-1}).value());
  // Infinity and NaN are placed inside an array, so the check has to descend before it can fail.
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    Value w = {{"a", 1}, {"b", Value::array({1, bad})}};
    auto c = CheckEncodable(w);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), Encode(w).error().Text());
  }
}

TEST(JSONEnc, NumberTexts) {
  struct Case {
    double d;
    std::string json, text;
  };
  // The two forms differ in where they use exponents and how they write them. 1500000 is "1500000"
  // as JSON but "1.5e+06" as text. 0.00001 is "0.00001" against "1e-05". -2.5e-9 is "-2.5e-9"
  // against "-2.5e-09", the text form padding the exponent to two digits.
  const Case cases[] = {
      {1500000, "1500000", "1.5e+06"}, {123456, "123456", "123456"}, {0.00001, "0.00001", "1e-05"},
      {0.0001, "0.0001", "0.0001"},    {3.25, "3.25", "3.25"},       {1e21, "1e+21", "1e+21"},
      {-2.5e-9, "-2.5e-9", "-2.5e-09"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDoubleJSON(c.d), c.json) << c.d;
    EXPECT_EQ(FormatDoubleText(c.d), c.text) << c.d;
  }
}

TEST(JSONEnc, DefaultText) {
  // Strings come out unquoted, null as "<nil>", arrays space-separated inside brackets, and
  // objects as map[key:value]. A 30-digit integer keeps every digit.
  auto v = Parse(R"({"s":"x","b":true,"n":null,"i":-3,"f":1.5,"a":[1,"y"],"o":{"k":2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Text((*v)["s"]), "x");
  EXPECT_EQ(Text((*v)["b"]), "true");
  EXPECT_EQ(Text((*v)["n"]), "<nil>");
  EXPECT_EQ(Text((*v)["i"]), "-3");
  EXPECT_EQ(Text((*v)["f"]), "1.5");
  EXPECT_EQ(Text((*v)["a"]), "[1 y]");
  EXPECT_EQ(Text((*v)["o"]), "map[k:2]");
  EXPECT_EQ(Text(*Parse("123456789012345678901234567890")), "123456789012345678901234567890");
}

}  // namespace
}  // namespace draxl::jsonenc

namespace draxl::jsonenc {
namespace {

// Both entry points name the place and the reason in plain words, never
// the parser's own message.
TEST(JSONEnc, SyntaxErrorsNameLineColumnAndReason) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"{bad", "invalid JSON at line 1, column 2: invalid literal"},
      {"{\n", "invalid JSON at line 2, column 1: unexpected end of input"},
      {"", "invalid JSON at line 1, column 1: unexpected end of input"},
      {"{\"a\":1 \"b\":2}", "invalid JSON at line 1, column 10: expected ',' or '}'"},
      {"[1 2]", "invalid JSON at line 1, column 4: expected ',' or ']'"},
      {"{\"a\" 1}", "invalid JSON at line 1, column 6: expected ':'"},
      {"{1:2}", "invalid JSON at line 1, column 2: expected a string"},
      {"[1] 2", "invalid JSON at line 1, column 5: expected end of input"},
      {"\"abc", "invalid JSON at line 1, column 5: invalid string: missing closing quote"},
      {"[-]", "invalid JSON at line 1, column 3: invalid number, expected digit after '-'"},
      {"<html>\n<body>", "invalid JSON at line 1, column 1: invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), c.want);
    // The error must also be reachable as a SyntaxError object, not only as text.
    ASSERT_NE(v.error().As<SyntaxError>(), nullptr);
    auto p = ParsePlain(c.text, "bad.json");
    ASSERT_FALSE(p);
    // ParsePlain reports the same message, prefixed with the given name and ": ".
    EXPECT_EQ(p.error().Text(), "bad.json: " + c.want);
  }
  // ParsePlain returns a value whose dump() here gives the compact text in input order.
  EXPECT_EQ(ParsePlain("{\"a\":[1]}")->dump(), R"({"a":[1]})");
}

}  // namespace
}  // namespace draxl::jsonenc
