// Texts past kSimdParseMin go through simdjson: Parse must give exactly
// what the SAX parser gives, value or error, and simdjson's side must take
// the texts it is there for rather than leave everything to the other.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders.h"
#include "text.h"

namespace draxl::jsonenc {
namespace {

using draxl::testing::repeat;
using testing::Difference;

// A string long enough to take any text that holds it past the threshold.
const std::string kPad = "\"" + std::string(kSimdParseMin, 'p') + "\"";

// The document after the long string, and before it.
std::string last(const std::string& doc) { return R"({"pad":)" + kPad + R"(,"v":)" + doc + "}"; }
// The two wrappers place the document under test at either end of a text that already passes
// kSimdParseMin, since kPad alone is kSimdParseMin plus its two quotes. first() puts it before the
// long string, inside an array, so a decoder meets it at once. last() puts it after the long
// string, as member "v" of an object.
std::string first(const std::string& doc) { return "[" + doc + "," + kPad + "]"; }

// Wraps inner in depth arrays; for example, nest(2, "1") gives "[[1]]".
std::string nest(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Sets only the two options the tests vary; the rest of ParseOptions keep their defaults.
ParseOptions by(Decoder d, int max_depth = kMaxDepth) {
  ParseOptions o;
  o.max_depth = max_depth;
  o.decoder = d;
  return o;
}

// simd records whether forcing Decoder::Simd alone succeeds. false covers both invalid text and
// valid text that simdjson's side refuses to take. max_depth is given to all three parses in
// check.
struct Case {
  const char* name;
  std::string text;
  bool simd;  // simdjson's side gives the answer
  int max_depth = kMaxDepth;
};

// The size check comes first because a shorter text would send Auto to the SAX parser anyway, and
// the comparison would pass without exercising simdjson. A failing ASSERT returns from check only,
// so the loop goes on with the next case.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  ASSERT_GE(c.text.size(), kSimdParseMin);
  auto sax = Parse(c.text, by(Decoder::Sax, c.max_depth));
  auto got = Parse(c.text, by(Decoder::Auto, c.max_depth));
  // Difference compares whole results, errors included, so an empty string means Auto gave the
  // same value or the same error text as SAX.
  EXPECT_EQ(Difference(got, sax), "");
  auto simd = Parse(c.text, by(Decoder::Simd, c.max_depth));
  // Prints "taken" when Simd unexpectedly succeeded, or its error text when it unexpectedly
  // failed.
  EXPECT_EQ(bool(simd), c.simd) << (simd ? "taken" : simd.error().Text());
}

// Where a valid text has simd false, as with 18446744073709551616 one past the largest unsigned,
// Simd alone fails. Auto still has to produce exactly the SAX result, which shows that the text
// went on to the other parser.
TEST(Decoders, Numbers) {
  const Case cases[] = {
      {"minus zero is the integer 0", last("-0"), true},
      {"zero", last("[0, 0.0, -0.0]"), true},
      {"whole doubles stay doubles", last("[1.0, 1e6, 1E6, 2e0, -3.0E+2]"), true},
      {"fractions", last("[0.1, 1.5, -2.25, 3e-2, 123.456e-7, 9007199254740993.0]"), true},
      {"extremes", last("[1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324, 2.5e-324]"), true},
      {"many digits round once", last("[0.30000000000000001665, 123456789012345678901234567890e-10]"), true},
      {"overflow fails", last("1E400"), false},
      {"overflow fails negative", last("[-1e309]"), false},
      {"underflow to zero", last("[1e-400, -1e-400, 2.4e-324]"), false},
      {"largest unsigned", last("18446744073709551615"), true},
      {"one past it", last("18446744073709551616"), false},
      {"smallest signed", last("-9223372036854775808"), true},
      {"one below it", last("-9223372036854775809"), false},
      {"long integers keep their digits", first("123456789012345678901234567890"), false},
      {"integers too long for a double fail", last(std::string(400, '9')), false},
      {"number first, then the text", first("-12"), true},
      {"white space around", last(" [ 1 , -2\n,\t3.5\r ] "), true},
      {"leading zero", last("[01]"), false},
      {"bare minus", last("[-]"), false},
      {"no digit after the point", last("[1.]"), false},
      {"no digit before it", last("[.5]"), false},
      {"plus sign", last("[+1]"), false},
      {"empty exponent", last("[1e]"), false},
      {"letters after the number", last("[1x]"), false},
      {"not a number", last("[NaN, Infinity]"), false},
      {"hex", last("[0x10]"), false},
  };
  for (const auto& c : cases) check(c);
}

// The last case is kPad on its own, a top-level string at the threshold that simdjson's side does
// not take, so Auto must match SAX there too.
TEST(Decoders, StringsAndLiterals) {
  const Case cases[] = {
      {"escapes", last(R"("\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u20AC \u00E9")"), true},
      {"surrogate pairs", last(R"(["\uD834\uDD1E", "\ud83d\ude00x", "a\uDBFF\uDFFF"])"), true},
      {"escapes in keys", last(R"({"k\u00e9y\n": 1, "\"": 2, "a\\b": 3})"), true},
      {"UTF-8 as it is", last("[\"\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"]"), true},
      {"lone high surrogate", last(R"("\uD800")"), false},
      {"lone low surrogate", last(R"("\uDC00")"), false},
      {"high surrogate then no low one", last(R"("\uD800\u0041")"), false},
      {"high surrogate at the end", last(R"("x\uDBFF")"), false},
      {"unknown escape", last(R"("\x")"), false},
      {"short \\u escape", last(R"("\u12")"), false},
      {"invalid UTF-8", last("\"\xff\""), false},
      {"overlong UTF-8", last("\"\xc0\xaf\""), false},
      {"UTF-8 surrogate", last("\"\xed\xa0\x80\""), false},
      {"cut UTF-8 sequence", last("\"\xe6\x97\""), false},
      {"control character", last("\"a\x01" "b\""), false},
      {"newline inside a string", last("\"a\nb\""), false},
      {"literals", last("[true, false, null, [true], {\"n\": null}]"), true},
      {"cut literals", last("[tru]"), false},
      {"cut null", last("[nul]"), false},
      {"literal runs on", last("[truex]"), false},
      {"capital literal", last("[True]"), false},
      {"text after a string", last(R"(["a"x])"), false},
      {"text after a key", last(R"({"a"x:1})"), false},
      // Skipping a string followed by a colon takes it for a key and reads
      // on to the closing bracket, which an extra one then balances.
      {"a string and a colon in an array", last(R"(["a":1]])"), false},
      {"a string value and a colon", last(R"({"a":"b":null}})"), false},
      {"a string value and a colon in a list", last(R"([{"t":"w":1}}])"), false},
      {"a text that is one long string", kPad, false},
  };
  for (const auto& c : cases) check(c);
}

// Builds 2000 records so the text is long and shaped like an API page, with escapes, nulls,
// booleans and fractions in every record.
TEST(Decoders, Objects) {
  std::string records = "[";
  for (int i = 0; i < 2000; ++i) {
    // Skipping the comma before record 0 keeps the array valid: "[{...},{...}]".
    if (i) records += ",";
    std::string n = std::to_string(i);
    records += R"({"type":"workspaces","id":"ws-)" + n + R"(","attributes":{"name":"w)" + n + R"(","size":)" + n +
               R"(,"ratio":)" + n + R"(.5,"locked":false,"note":null,"tags":["a","b\"c"]}})";
  }
  records += "]";
  // "cut short" and the two "left open" cases are written out by hand, because last() and first()
  // would close their brackets.
  const Case cases[] = {
      {"duplicate keys keep the last", last(R"({"a":1,"a":2,"b":{"x":1,"x":[2],"x":{"y":3}}})"), true},
      {"keys in byte order", last(R"({"b":1,"a":2,"B":3,"a-b":4,"":5,"\u00e9":6,"z":7,"aa":8})"), true},
      {"empty containers", last(R"([[], {}, [[]], {"a":{}}])"), true},
      {"a list of records", R"({"data":)" + records + R"(,"links":{"next":null}})", true},
      {"trailing comma in an array", last("[1,]"), false},
      {"trailing comma in an object", last(R"({"a":1,})"), false},
      {"missing colon", last(R"({"a" 1})"), false},
      {"missing comma", last("[1 2]"), false},
      {"missing comma between members", last(R"({"a":1 "b":2})"), false},
      {"key not a string", last("{1:2}"), false},
      {"array closed by a brace", last("[1}"), false},
      {"object closed by a bracket", last(R"({"a":1])"), false},
      {"cut short", R"({"pad":)" + kPad + R"(,"v":[1,2)", false},
      {"outer array left open", "[[" + kPad + "]", false},
      {"outer object left open", R"({"a":{"b":)" + kPad + "}", false},
      {"one bracket too many", last("[1]]"), false},
  };
  for (const auto& c : cases) check(c);
}

// doc is a small valid document. Each case changes only its start or end, so any failure comes
// from the whole-text rules: a byte order mark only at the very first byte, and nothing but white
// space after the value. The last two cases reach the threshold with spaces alone.
TEST(Decoders, TheWholeText) {
  const std::string doc = last("[1]");
  const Case cases[] = {
      {"byte order mark", "\xEF\xBB\xBF" + doc, true},
      {"byte order mark then white space", "\xEF\xBB\xBF \n" + doc, true},
      {"byte order mark cut short", "\xEF\xBB" + doc, false},
      {"byte order mark after white space", " \xEF\xBB\xBF" + doc, false},
      {"white space around", " \r\n\t" + doc + "\n\n ", true},
      {"trailing text", doc + " x", false},
      {"trailing bracket", doc + "}", false},
      {"trailing NUL", doc + std::string(1, '\0'), false},
      {"two documents", doc + doc, false},
      {"two documents on two lines", doc + "\n" + first("2"), false},
      {"only white space", std::string(kSimdParseMin, ' '), false},
      {"a bare number after white space", std::string(kSimdParseMin, ' ') + "12", false},
  };
  for (const auto& c : cases) check(c);
}

// Depth counts every open container, the outer object of last() included. With max_depth 3,
// last(nest(2, "1")) holds an object plus two arrays, three levels, and is accepted; nest(3, "1")
// makes four and fails. The object cases use kMaxDepth - 1 objects plus one array so that they hit
// the limit exactly.
TEST(Decoders, Nesting) {
  const Case cases[] = {
      {"at the limit", nest(kMaxDepth, kPad), true},
      {"beyond the limit", nest(kMaxDepth + 1, kPad), false},
      {"objects at the limit", repeat(R"({"a":)", kMaxDepth - 1) + "[" + kPad + "]" + std::string(kMaxDepth - 1, '}'), true},
      {"objects beyond it", repeat(R"({"a":)", kMaxDepth) + "[" + kPad + "]" + std::string(kMaxDepth, '}'), false},
      {"at a lower limit", last(nest(2, "1")), true, 3},
      {"beyond a lower limit", last(nest(3, "1")), false, 3},
      {"beyond it early in the text", first(nest(3, "1")), false, 3},
      {"deep and wide", nest(500, repeat("[1,[2,{\"a\":[3]}]],", 2000) + kPad), true},
      // Past the depth simdjson's side recurses to, the SAX parser reads on.
      {"1024 levels", nest(1024, kPad), true, 5000},
      {"1025 levels", nest(1025, kPad), false, 5000},
      {"4000 levels", nest(4000, kPad), false, 5000},
  };
  for (const auto& c : cases) check(c);
}

// Unless the text ends far enough from the next page, simdjson reads a
// copy: a text that ends right at an unreadable page still parses.
TEST(Decoders, TextBeforeAnUnreadablePage) {
  // Reads the page size from the system rather than assuming one.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string doc = last("[1]");
  // Rounds up to whole pages with at least one spare page. For example, with 4096-byte pages and a
  // 5000-byte doc: 5000 / 4096 = 1, plus 2 gives 3 pages, 12288 bytes.
  const std::size_t size = (doc.size() / page + 2) * page;
  // Maps one extra page past size; the next step makes it unreadable, so any read beyond base +
  // size faults.
  void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(mprotect(base + size, page, PROT_NONE), 0);
  // Each gap leaves that many readable bytes between the end of the text and the guard page; the
  // values sit on both sides of 64.
  for (std::size_t gap : {0, 1, 63, 64, 65, 200}) {
    SCOPED_TRACE(gap);
    // Because size exceeds doc.size() plus a page, at stays inside the readable region for every
    // gap listed.
    char* at = base + size - gap - doc.size();
    std::memcpy(at, doc.data(), doc.size());
    // A string_view over the mapped bytes, so Parse sees exactly the text that ends next to the
    // guard page.
    auto v = Parse(std::string_view(at, doc.size()), by(Decoder::Simd));
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(Difference(*v, *Parse(doc, by(Decoder::Sax))), "");
  }
  // Unmaps the guard page together with the text pages.
  munmap(map, size + page);
}

}  // namespace
}  // namespace draxl::jsonenc
