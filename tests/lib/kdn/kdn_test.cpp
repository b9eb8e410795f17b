/*
 * Tests the configuration language layer: decoding documents into a Record whose entries point at
 * Rec's members, the exact diagnostic texts, file suffix handling, expression evaluation rendered
 * as JSON, block schemas, the canonical writer, and robustness. record() hands out pointers into
 * the Rec it is called on, so each test decodes into a Rec that outlives the call. The robustness
 * tests require every input, however mangled, deep or costly, to end with either a body or
 * diagnostics. Over-long operator chains must be refused both by ParseConfig and by DecodeBytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/kdn/kdn.h"
#include "lib/kdn/syntax.h"

namespace draxl::kdn {
namespace {

// Each Record entry pairs a name with a flag and a pointer to the member it fills. The flag is
// false for name and default_organization; a document without default_organization fails as a
// missing required argument. The targets are plain strings or optionals, and an optional left
// empty means the document did not set it.
struct Rec {
  std::string name, org, hostname, token;
  std::optional<bool> noColor;
  std::optional<std::string> telemetry;
  Record record() {
    return {{"name", false, &name},         {"default_organization", false, &org}, {"no_color", true, &noColor},
            {"hostname", true, &hostname},  {"token", true, &token},               {"telemetry", true, &telemetry}};
  }
};

// Returns an empty string on success, otherwise the whole diagnostic text.
std::string decode(const std::string& src, Rec& r) {
  auto st = DecodeBytes(src, "p.kdn", r.record());
  return st ? "" : st.error().Text();
}

// Numbers given to string fields come out as text: 8443 as "8443", 1.50 as "1.5", 1e3 as "1000".
// no_color takes the strings "true", "1" and "0" as well as a bare false. "$${x}" yields a literal
// "${x}". <<-EOT strips the common indent, so "    x\n      y\n" gives "x\n  y\n". telemetry =
// null leaves the optional empty.
TEST(KDNDecode, DocumentsDecodeToRecords) {
  struct Case {
    std::string src;
    Rec want;
  } cases[] = {
      {"# comment\nname = \"a\"\ndefault_organization = \"\"\nno_color = \"true\"\n", {"a", "", "", "", true, {}}},
      {"name = \"a\"\ndefault_organization = \"o\"\nhostname = 8443", {"a", "o", "8443", "", {}, {}}},
      {"name = \"a\"\ndefault_organization = \"o\"\nhostname = 1.50\ntoken = 1e3\n", {"a", "o", "1.5", "1000", {}, {}}},
      {"\tname\t= \"a\"  // trailing\n\tdefault_organization = \"o\" /* c */\r\nno_color = false\n",
       {"a", "o", "", "", false, {}}},
      {"name = \"a\\n\\t\\\"\\\\\\u00e9\\U0001F600\"\ndefault_organization = \"$${x}%%{y}\"\n",
       {"a\n\t\"\\é😀", "${x}%{y}", "", "", {}, {}}},
      {"name = \"a${\"b\"}${1 + 2}\"\ndefault_organization = <<EOT\nline\n  two\nEOT\n",
       {"ab3", "line\n  two\n", "", "", {}, {}}},
      {"name = \"a\"\ndefault_organization = <<-EOT\n    x\n      y\n    EOT\ntelemetry = null\nno_color = \"1\"\n",
       {"a", "x\n  y\n", "", "", true, {}}},
      {"name = \"a\"\ndefault_organization = true ? \"t\" : \"f\"\ntelemetry = \"log\"\nno_color = \"0\"",
       {"a", "t", "", "", false, "log"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.src);
    // A fresh Rec for each case keeps values from an earlier case from leaking into the
    // comparison.
    Rec r;
    ASSERT_EQ(decode(c.src, r), "");
    EXPECT_EQ(r.name, c.want.name);
    EXPECT_EQ(r.org, c.want.org);
    EXPECT_EQ(r.hostname, c.want.hostname);
    EXPECT_EQ(r.token, c.want.token);
    EXPECT_EQ(r.noColor, c.want.noColor);
    EXPECT_EQ(r.telemetry, c.want.telemetry);
  }
}

TEST(KDNDecode, DiagnosticsAndTheirTexts) {
  const std::string ok = "name = \"a\"\ndefault_organization = \"\"\n";
  struct Case {
    std::string src;
    std::string want;  // the whole error text
  } cases[] = {
      {"name = \"a\"\n",
       "p.kdn:1,1-1: Missing required argument; The argument \"default_organization\" is required, but no definition "
       "was found."},
      {ok + "hostnme = \"h\"\n",
       "p.kdn:3,1-8: Unsupported argument; An argument named \"hostnme\" is not expected here. Did you mean "
       "\"hostname\"?"},
      {ok + "hostname = \"h\"\nhostnme = \"h\"\n",
       "p.kdn:4,1-8: Unsupported argument; An argument named \"hostnme\" is not expected here."},
      {ok + "extra {\n}\n", "p.kdn:3,1-6: Unsupported block type; Blocks of type \"extra\" are not expected here."},
      {ok + "no_color = \"True\"\n",
       "p.kdn:3,12-18: Unsuitable value type; Unsuitable value: a bool is required; to convert from string, use "
       "lowercase \"true\""},
      {ok + "no_color = 2\n", "p.kdn:3,12-13: Unsuitable value type; Unsuitable value: a bool is required"},
      {ok + "token = [1]\n", "p.kdn:3,9-12: Unsuitable value type; Unsuitable value: a string is required"},
      {"name = \"a\"\ndefault_organization = 1/0\n",
       "p.kdn:2,24-27: Unsuitable value type; Unsuitable value: a string is required, but the number is infinite"},
      {ok + "token = -1/0\n",
       "p.kdn:3,9-13: Unsuitable value type; Unsuitable value: a string is required, but the number is infinite"},
      {ok + "token = x\n", "p.kdn:3,9-10: Variables not allowed; Variables may not be used here."},
      {ok + "token = upper(\"x\")\n", "p.kdn:3,9-19: Function calls not allowed; Functions may not be called here."},
      {ok + "token = 'x'\n",
       "p.kdn:3,9-10: Invalid character; Single quotes are not valid. Use double quotes (\") to enclose strings., "
       "and 1 other diagnostic(s)"},
      {ok + "token = 2 ** 3\n",
       "p.kdn:3,11-13: Unsupported operator; \"**\" is not a supported operator. Exponentiation is not supported as "
       "an operator."},
      {ok + "token = 1 & 3\n", "p.kdn:3,11-12: Unsupported operator; Bitwise operators are not supported."},
      {ok + "token = \"a\\qb\"\n",
       "p.kdn:3,11-13: Invalid escape sequence; The symbol \"q\" is not a valid escape sequence selector."},
      {ok + "token = \"ab\ncd\"\n",
       "p.kdn:3,12-12: Invalid multi-line string; Quoted strings may not be split over multiple lines. To produce a "
       "multi-line string, either use the \\n escape to represent a newline character or use the \"heredoc\" "
       "multi-line template syntax., and 2 other diagnostic(s)"},
      {ok + "\"token\" = \"x\"\n", "p.kdn:3,1-2: Invalid argument name; Argument names must not be quoted."},
      {ok + "name = \"b\"\n",
       "p.kdn:3,1-5: Attribute redefined; The argument \"name\" was already set at p.kdn:1,1-5. Each argument may be "
       "set only once."},
      {ok + "blk {\n  a = 1\n", "p.kdn:3,5-6: Unclosed configuration block; There is no closing brace for this block "
                                "before the end of the file. This may be caused by incorrect brace nesting elsewhere "
                                "in this file."},
      {ok + "token = \"\xff\"\n",
       "p.kdn:3,10-11: Invalid character encoding; All input files must be UTF-8 encoded. Ensure that UTF-8 encoding "
       "is selected in your editor."},
      {ok + "token = 1;\n",
       "p.kdn:3,10-11: Invalid character; The \";\" character is not valid. Use newlines to separate arguments and "
       "blocks, and commas to separate items in collection values."},
      {ok + "token = {a = 1, a = 2}\n",
       "p.kdn:3,17-18: Duplicate object key; Two items in this object have the same key, \"a\"."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.src);
    Rec r;
    EXPECT_EQ(decode(c.src, r), c.want);
  }
}

// A failure with no source position prints "<nil>" in place of a range. The format follows the
// suffix without regard to case: ".JSON" reads as JSON and ".KDN" as the native syntax, while
// ".yaml" is refused.
TEST(KDNDecode, FilesAndFormats) {
  Rec r;
  auto missing = DecodeFile("/nonexistent/x.kdn", r.record(), {.maxBytes = 1 << 20});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "<nil>: Configuration file not found; The configuration file /nonexistent/x.kdn does not exist.");
  auto fmt = DecodeFile("/nonexistent/x.yaml", r.record(), {.maxBytes = 1 << 20});
  ASSERT_FALSE(fmt);
  EXPECT_EQ(fmt.error().Text(),
            "<nil>: Unsupported file format; Cannot read from /nonexistent/x.yaml: unrecognized file format suffix "
            "\".yaml\".");
  Rec j;
  ASSERT_TRUE(DecodeBytes(R"({"name":"a","default_organization":"o","no_color":true})", "p.JSON", j.record()));
  EXPECT_EQ(j.name, "a");
  EXPECT_EQ(j.noColor, true);
  Rec upper;
  EXPECT_TRUE(DecodeBytes("name = \"a\"\ndefault_organization = \"\"\n", "P.KDN", upper.record()));
}

// A Range on one line prints its line once ("f:2,1-7"), while one spanning lines prints both
// ("1,2-3,4"). Only the first diagnostic is printed in full, and the others are counted: after
// three Adds the text ends ", and 2 other diagnostic(s)".
TEST(KDNDiagnostics, ErrorTextForms) {
  Diagnostics none;
  EXPECT_EQ(none.Text(), "no diagnostics");
  Diagnostics d;
  d.Add("S", "D", Range{"f", Pos{1, 2, 1}, Pos{3, 4, 20}});
  EXPECT_EQ(d.Text(), "f:1,2-3,4: S; D");
  d.Add("T", "E");
  d.Add("U", "F");
  EXPECT_EQ(d.Text(), "f:1,2-3,4: S; D, and 2 other diagnostic(s)");
  Diagnostics nil;
  nil.Add("S", "D");
  EXPECT_EQ(nil.Text(), "<nil>: S; D");
  EXPECT_EQ((Range{"f", Pos{2, 1, 0}, Pos{2, 7, 6}}).String(), "f:2,1-7");
}

// Evaluates attribute `v` of a variable-file body and renders it as JSON.
std::string evalJSON(const std::string& expr) {
  auto [f, diags] = ParseConfig("v = " + expr + "\n", "t.vlvars");
  if (diags.HasErrors()) return "parse: " + diags.front().Summary;
  auto [attrs, ad] = JustAttributes(*f.Root);
  if (ad.HasErrors()) return "attrs: " + ad.front().Summary;
  auto [v, ed] = Evaluate(*attrs.at("v").Expression);
  if (ed.HasErrors()) return "eval: " + ed.front().Summary;
  auto j = RenderJSON(v);
  return j ? *j : "render: " + j.error().Text();
}

// Remainder takes the sign of the dividend: -7 % 3 is -1 and 7 % -3 is 1. "\"3\" + 4" converts the
// string and gives 7, while "x" cannot convert. 1/0 evaluates but fails at rendering, whereas 0/0
// already fails in evaluation. "x => x..." groups duplicate keys into lists, and the same
// expression without "..." fails. 12345678901234567890 * 10 stays exact past 64 bits.
TEST(KDNEvaluate, ExpressionsToJSON) {
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"{b = 1, a = \"x\"}", R"({"a":"x","b":1})"},
      {"{\n  b = 1\n  \"c d\" = 2,\n  (\"e\") : 3\n}", R"({"b":1,"c d":2,"e":3})"},
      {"[1, \"<&>\", true, null,]", R"([1,"\u003c\u0026\u003e",true,null])"},
      {"1/0", "render: cannot serialize infinity as JSON"},
      {"0/0", "eval: Operation failed"},
      {"\"a\" == \"a\" && 1 < 2 || false", "true"},
      {"1 == \"1\"", "false"},
      {"[for x in [1, 2, 3] : x * 2 if x > 1]", "[4,6]"},
      {"{for k, v in {a = 1, b = 2} : v => k}", R"({"1":"a","2":"b"})"},
      {"{for x in [\"a\", \"b\", \"a\"] : x => x...}", R"({"a":["a","a"],"b":["b"]})"},
      {"{for x in [\"a\", \"a\"] : x => x}", "eval: Duplicate object key"},
      {"true ? \"y\" : \"n\"", "\"y\""},
      {"!true", "false"},
      {"-(7 % 3)", "-1"},
      {"-7 % 3", "-1"},
      {"7 % -3", "1"},
      {"0.1 + 0.2", "0.3"},
      {"1.50 * 2", "3"},
      {"1e3 - 1", "999"},
      {"1 / 4", "0.25"},
      {"\"3\" + 4", "7"},
      {"\"x\" + 1", "eval: Invalid operand"},
      {"\"%{for x in [1, 2]}${x},%{endfor}\"", "\"1,2,\""},
      {"\"%{if 1 > 2}a%{else}b%{endif}\"", "\"b\""},
      {"\"a ${~ \"b\" ~} c\"", "\"abc\""},
      {"\"$${x} %%{y}\"", "\"${x} %{y}\""},
      {"\"${null}\"", "eval: Invalid template interpolation value"},
      {"\"${1/0}\"", "eval: Invalid template interpolation value"},
      {"\"${[1]}\"", "eval: Invalid template interpolation value"},
      {"x", "eval: Variables not allowed"},
      {"x.y[0]", "eval: Variables not allowed"},
      {"f(1, [2]...)", "eval: Function calls not allowed"},
      {"ns::f()", "eval: Function calls not allowed"},
      {"[for x in [1] : y]", "eval: Unknown variable"},
      {"[{a = 1}, {a = 2}][*].a", "[1,2]"},
      {"[{a = {b = 1}}].*.a.b", "[1]"},
      {"[[1, 2]][0][1]", "2"},
      {"{a = [5]}.a.0", "5"},
      {"[1][3]", "eval: Invalid index"},
      {"(1 + 2) * 3", "9"},
      {"1 + 2 * 3 - 4 / 2", "5"},
      {"[for i, x in [\"a\", \"b\"] : \"${i}${x}\"]", R"(["0a","1b"])"},
      {"1e99999", "parse: Invalid number literal"},
      {"12345678901234567890 * 10", "123456789012345678900"},
      {"\"\\u00e9\\U0001F600\\t\"", "\"é😀\\t\""},
      {"<<EOT\n${1 + 1}\nEOT", "\"2\\n\""},
  };
  // Each expression is evaluated alone under a fresh "v = " body.
  for (auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(evalJSON(c.expr), c.want);
  }
}

TEST(KDNStructure, BlocksSchemasAndAttributes) {
  const char* src = R"(vorlent {
  cloud {
    organization = "acme"
    workspaces { name = "prod" }
  }
}
other "a" "b" {}
)";
  // The document holds two top-level blocks, vorlent and other, the second carrying labels "a" and
  // "b".
  auto [f, diags] = ParseConfig(src, "main.vl");
  ASSERT_FALSE(diags.HasErrors()) << diags.Text();
  ASSERT_EQ(f.Root->Blocks.size(), 2u);
  EXPECT_EQ(f.Root->Blocks[1].Labels, (std::vector<std::string>{"a", "b"}));

  // PartialContent skips blocks the schema does not name, so only vorlent is returned. Content
  // with the same schema refuses "other".
  auto [partial, pd] = PartialContent(*f.Root, BodySchema{{}, {{"vorlent", {}}}});
  EXPECT_FALSE(pd.HasErrors());
  ASSERT_EQ(partial.Blocks.size(), 1u);
  auto [strict, sd] = Content(*f.Root, BodySchema{{}, {{"vorlent", {}}}});
  ASSERT_TRUE(sd.HasErrors());
  EXPECT_EQ(sd.front().Summary, "Unsupported block type");

  // The schema's label list is matched against the block's two labels: one name leaves "b"
  // extraneous, and three names leave z missing.
  auto [labels, ld] = Content(*f.Root, BodySchema{{}, {{"vorlent", {}}, {"other", {"x"}}}});
  ASSERT_TRUE(ld.HasErrors());
  EXPECT_EQ(ld.front().Summary, "Extraneous label for other");
  auto [few, fd] = Content(*f.Root, BodySchema{{}, {{"vorlent", {}}, {"other", {"x", "y", "z"}}}});
  ASSERT_TRUE(fd.HasErrors());
  EXPECT_EQ(fd.front().Summary, "Missing z for other");

  auto [attrs, ad] = JustAttributes(*f.Root);
  ASSERT_TRUE(ad.HasErrors());
  EXPECT_EQ(ad.front().Summary, "Unexpected \"vorlent\" block");
  EXPECT_EQ(ad.front().Detail, "Blocks are not allowed here.");

  // Identifiers may hold non-Latin letters and digits, or begin with "_" and contain "-".
  auto [uni, ud] = ParseConfig("ключ_1 = 1\n_x-y = 2\n", "u.vlvars");
  ASSERT_FALSE(ud.HasErrors()) << ud.Text();
  EXPECT_EQ(uni.Root->Attributes[0].Name, "ключ_1");
}

TEST(KDNWriter, CanonicalLayoutAndRoundTrip) {
  // Unset optionals (no_color, telemetry) are left out, while string fields are written even when
  // empty. Names are padded to the width of default_organization, the longest, plus one space.
  Rec r{"default", "", "app.example.io", "", {}, {}};
  EXPECT_EQ(EncodeRecord(r.record()),
            "name                 = \"default\"\n"
            "default_organization = \"\"\n"
            "hostname             = \"app.example.io\"\n"
            "token                = \"\"\n");
  Rec tricky{"n", "a\nb\r\t\"q\"\\ ${x} %{y} $x \x01 é 😀 \xe2\x80\xa8", "h", "t", true, "log"};
  std::string text = EncodeRecord(tricky.record());
  EXPECT_NE(text.find(R"("a\nb\r\t\"q\"\\ $${x} %%{y} $x \u0001 é 😀 \u2028")"), std::string::npos) << text;
  EXPECT_NE(text.find("no_color             = true\n"), std::string::npos);
  Rec back;
  ASSERT_EQ(decode(text, back), "");
  EXPECT_EQ(back.org, tricky.org);
  EXPECT_EQ(back.noColor, true);
  EXPECT_EQ(back.telemetry, "log");
}

// Any input yields a body or diagnostics, quickly, with nothing left over.
TEST(KDNRobustness, ArbitraryInputTerminates) {
  // Each of 1500 inputs is a seed put through 1 to 8 random edits: inserting one alphabet
  // character, deleting one byte, or copying a slice of up to 6 bytes into place. Seeding the
  // generator with 42 makes every run the same.
  const std::vector<std::string> seeds = {
      "a = \"${b}\"\n", "blk \"l\" {\n x = [for a in [1]: {k = a}]\n}\n", "v = <<-E\n  ${x}\n E\n",
      "x = {a = 1, \"b\" = [1, 2, (3)], c = a ? b : c}\n", "y = \"%{for k, v in x}${k}%{endfor}\"\n",
      "z = a.b[0].*.c[*].d\n", "/* c */ # d\n// e\nf = 1e5 - -2 % 3 / !true\n"};
  const std::string alphabet = "{}[]()\"'$%~<>-=!&|*/.,:?#\n\t \\abcfor in if endfor123e";
  std::mt19937 rng(42);
  for (int i = 0; i < 1500; ++i) {
    std::string s = seeds[std::size_t(i) % seeds.size()];
    int edits = 1 + int(rng() % 8);
    for (int k = 0; k < edits; ++k) {
      // pos may equal s.size(), which lets an insert append at the end.
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        // A delete at the end position does nothing rather than erase past the string.
        case 1: if (pos < s.size()) s.erase(pos, 1); break;
        // The copied slice may start at s.size() and so be empty, which substr allows.
        default: s.insert(pos, s.substr(rng() % (s.size() + 1), 1 + rng() % 6));
      }
    }
    auto [f, diags] = ParseConfig(s, "fuzz.kdn");
    // Even with diagnostics, the parse must hand back a body whose attributes can be evaluated.
    ASSERT_NE(f.Root, nullptr);
    for (const auto& a : f.Root->Attributes) (void)Evaluate(*a.Expression);
  }
  // Deep nesting is refused, not recursed into.
  std::string deep = "a = " + std::string(100000, '[') + "\n";
  auto [f, diags] = ParseConfig(deep, "deep.kdn");
  EXPECT_TRUE(diags.HasErrors());
  std::string unary = "a = " + std::string(100000, '!') + "true\n";
  auto [f2, d2] = ParseConfig(unary, "deep.kdn");
  EXPECT_TRUE(d2.HasErrors());
  // Exponential work is cut off by the evaluation budget.
  std::string blowup = "a = [for a in [1,2,3,4,5,6,7,8,9,10] : [for b in [1,2,3,4,5,6,7,8,9,10] : [for c in "
                       "[1,2,3,4,5,6,7,8,9,10] : [for d in [1,2,3,4,5,6,7,8,9,10] : [for e in "
                       "[1,2,3,4,5,6,7,8,9,10] : [for f in [1,2,3,4,5,6,7,8,9,10] : [for g in "
                       "[1,2,3,4,5,6,7,8,9,10] : \"xxxxxxxxxxxxxxxx\"]]]]]]]\n";
  auto [f3, d3] = ParseConfig(blowup, "big.kdn");
  ASSERT_FALSE(d3.HasErrors());
  auto [v, ed] = Evaluate(*f3.Root->Attributes[0].Expression);
  ASSERT_TRUE(ed.HasErrors());
  EXPECT_EQ(ed.front().Summary, "Expression too complex");
}

// Chains of operators, steps and directives build deep trees without
// brackets; past the limit they are refused like deep brackets, and what
// stays within it still evaluates.
TEST(KDNRobustness, LongChainsAreRefusedAsTooDeep) {
  // Builds n copies of s.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name, expr;
  } cases[] = {
      {"and", "true" + repeat(" && true", 2000)},
      {"or", "false" + repeat(" || false", 2000)},
      {"sum", "1" + repeat(" + 1", 2000)},
      {"comparison", "1" + repeat(" == 1", 2000)},
      {"product", "1" + repeat("*1", 2000)},
      {"attributes", "a" + repeat(".b", 2000)},
      {"legacy index", "a" + repeat(".0", 2000)},
      {"index", "a" + repeat("[0]", 2000)},
      {"splat", "a" + repeat("[*].b", 1000)},
      {"conditional", repeat("true ? 1 : ", 2000) + "2"},
      {"parentheses", repeat("(", 2000) + "1" + repeat(")", 2000)},
      {"if directives", "\"" + repeat("%{if true}", 2000) + repeat("%{endif}", 2000) + "\""},
      {"for directives", "\"" + repeat("%{for x in [1]}", 1000) + repeat("%{endfor}", 1000) + "\""},
  };
  // Each chain must be refused while parsing, with "Nesting too deep" as its first diagnostic.
  // Evaluating whatever attributes survived must still return, and decoding through a Record must
  // report the same refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [f, diags] = ParseConfig("x = " + c.expr + "\n", "deep.vlvars");
    ASSERT_TRUE(diags.HasErrors());
    EXPECT_EQ(diags.front().Summary, "Nesting too deep") << diags.Text();
    for (const auto& a : f.Root->Attributes) (void)Evaluate(*a.Expression);
    Rec r;
    std::string text = decode("name = \"a\"\ndefault_organization = " + c.expr + "\n", r);
    EXPECT_NE(text.find("Nesting too deep"), std::string::npos) << text.substr(0, 200);
  }
  // 150 additions stay within the limit and evaluate to 151, as do three ".b" steps on a
  // three-level object.
  EXPECT_EQ(evalJSON("1" + repeat(" + 1", 150)), "151");
  EXPECT_EQ(evalJSON("{b = {b = {b = 1}}}" + repeat(".b", 3)), "1");
}

}  // namespace
}  // namespace draxl::kdn
