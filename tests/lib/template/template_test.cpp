/*
 * Drives the template engine end to end: each table case parses one template string with a small
 * set of test functions and runs it against one fixed JSON value. It then compares either the
 * whole output or the start of the error text. Data() and TestFuncs() supply the data and
 * functions shared by every case, and the Render fixture turns each kCases row into a test named
 * after the row. The standalone tests cover nesting, step and output limits, definitions kept
 * across Parse calls, the missing-key option, error identity through function calls, and the
 * printed form of values.
 */
#include "lib/template/template.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace draxl::tmpl {
namespace {

Value Data() {
  // The value holds one key of each kind the cases probe: an integral number (count), numbers that
  // print in exponent form (big, tiny), an empty string, null, an empty list, a key with a space
  // that only index can reach, and a map whose keys are out of order, so sorted printing and
  // ranging show.
  auto v = ParseJSON(R"({
    "name": "prod", "count": 3, "ratio": 0.5, "big": 1500000, "tiny": 0.00001, "int": 42,
    "empty": "", "none": null, "yes": true, "no": false,
    "tags": ["a", "b", "c"], "nested": {"x": {"y": "deep"}}, "odd key": "v", "zeros": [],
    "rows": [{"id": "ws-1", "n": 1}, {"id": "ws-2", "n": 2}],
    "map": {"b": 2, "a": 1}
  })");
  return *v;
}

FuncMap TestFuncs() {
  return {
      {"upper", [](Call& c) -> errors::Result<Value> {
         // Want(1, 1) rejects any argument count other than one; the func_arg_count case checks
         // its message, "want 1 got 0" for {{upper}}.
         if (auto s = c.Want(1, 1); !s) return errors::Fail(s.error());
         // String(0) fails on a non-string argument, which gives the "expected string; got int"
         // text that func_arg_type expects from {{upper 3}}.
         auto t = c.String(0);
         if (!t) return errors::Fail(t.error());
         // The cast through unsigned char keeps std::toupper defined for bytes above 127, such as
         // those in UTF-8 sequences.
         for (auto& ch : *t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return Value(*t);
       }},
      {"join2", [](Call& c) -> errors::Result<Value> {
         if (auto s = c.Want(2, 2); !s) return errors::Fail(s.error());
         // Text gives each argument its printed form, and a piped value arrives as the last
         // argument: {{.name | join2 "x"}} yields "x+prod".
         return Value(Text(c.Arg(0)) + "+" + Text(c.Arg(1)));
       }},
      {"fail", [](Call& c) -> errors::Result<Value> { return errors::Fail(errors::New("boom")); }},
      {"run", [](Call& c) -> errors::Result<Value> {
         auto name = c.String(0);
         if (!name) return errors::Fail(name.error());
         // With no second argument the nested template gets an empty Value; the
         // recursion_via_func_capped case relies on this path still counting toward the depth
         // limit.
         auto r = c.ExecuteTemplate(*name, c.Size() > 1 ? c.Arg(1) : Value());
         if (!r) return errors::Fail(r.error());
         // The angle brackets set the nested output apart, so "x!" comes back as "<x!>" in
         // func_runs_template.
         return Value("<" + *r + ">");
       }},
  };
}

// Error rows compare only a prefix, so a short want such as "tpl:1:" checks just the reported
// position.
struct Case {
  const char* name;
  const char* tpl;
  const char* want;  // output, or the start of the error text after "template: "
  // The default of false lets output rows give only three fields.
  bool error = false;
};

class Render : public ::testing::TestWithParam<Case> {};

TEST_P(Render, Output) {
  const Case& c = GetParam();
  Template t("tpl");
  t.Funcs(TestFuncs());
  auto p = t.Parse(c.tpl);
  // A parse failure is folded into the same result type as an execution failure, so both kinds are
  // checked by one prefix rule and must both carry a TemplateError.
  errors::Result<std::string> out = p ? t.Execute(Data()) : errors::Result<std::string>(errors::Fail(p.error()));
  if (c.error) {
    // The streamed text is built only when the assertion fails, that is when out holds a value, so
    // the dereference there always has something to read.
    ASSERT_FALSE(out.has_value()) << "output: " << *out;
    // rfind with start position 0 looks for the prefix only at the very beginning, making this a
    // starts-with test.
    EXPECT_EQ(out.error().Text().rfind(std::string("template: ") + c.want, 0), 0u) << out.error().Text();
    // As<TemplateError> gives null for errors of any other type, so every error row also checks
    // the error's type.
    EXPECT_NE(out.error().As<TemplateError>(), nullptr);
  } else {
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, c.want);
  }
}

// Number rows show the print rules: 1500000 becomes "1.5e+06" and 0.00001 becomes "1e-05", while 3
// prints without a fraction. {{-3}} is a negative literal rather than a trim marker, because
// trimming needs white space after the hyphen, as in "{{- .name}}".
const Case kCases[] = {
    // Text and printing.
    {"plain", "hello", "hello"},
    {"dot_object", "{{.map}}", "map[a:1 b:2]"},
    {"field", "{{.name}}", "prod"},
    {"spaces", "{{ .name }}", "prod"},
    {"nested_field", "{{.nested.x.y}}", "deep"},
    {"missing_key", "{{.nope}}", "<no value>"},
    {"missing_chain", "{{.nope.deeper}}", "<no value>"},
    {"null", "{{.none}}", "<no value>"},
    {"float_half", "{{.ratio}}", "0.5"},
    {"float_int", "{{.count}}", "3"},
    {"float_big_exp", "{{.big}}", "1.5e+06"},
    {"float_tiny_exp", "{{.tiny}}", "1e-05"},
    {"int_literal", "{{1000000}}", "1000000"},
    {"float_literal", "{{1.5}}", "1.5"},
    {"hex_literal", "{{0x1F}}", "31"},
    {"char_literal", "{{'a'}}", "97"},
    {"bools", "{{.yes}} {{.no}} {{true}}", "true false true"},
    {"array", "{{.tags}}", "[a b c]"},
    {"array_of_objects", "{{.rows}}", "[map[id:ws-1 n:1] map[id:ws-2 n:2]]"},
    {"string_escapes", "{{\"a\\tb\\u00e9\"}}", "a\tb\xc3\xa9"},
    {"raw_string", "{{`a\\n`}}", "a\\n"},
    {"comment", "a{{/* note */}}b", "ab"},
    {"comment_trim", "a  {{- /* note */ -}}  b", "ab"},
    {"trim_left", "a  \n {{- .name}}", "aprod"},
    {"trim_right", "{{.name -}} \n  b", "prodb"},
    {"hyphen_not_trim", "{{-3}}", "-3"},
    // index.
    {"index_key", "{{index . \"odd key\"}}", "v"},
    {"index_missing", "{{index . \"missing\"}}", "<no value>"},
    {"index_array", "{{index .tags 1}}", "b"},
    {"index_nested", "{{index . \"nested\" \"x\" \"y\"}}", "deep"},
    {"index_out_of_range", "{{index .tags 5}}", "tpl:1:3: executing \"tpl\" at <index .tags 5>: error calling index: index out of range: 5", true},
    // Conditionals.
    {"if_true", "{{if .yes}}y{{end}}", "y"},
    {"if_else", "{{if .no}}y{{else}}n{{end}}", "n"},
    {"else_if", "{{if .no}}1{{else if .empty}}2{{else if .count}}3{{else}}4{{end}}", "3"},
    {"if_missing", "{{if .nope}}y{{else}}n{{end}}", "n"},
    {"if_empty_list", "{{if .zeros}}y{{else}}n{{end}}", "n"},
    {"with", "{{with .nested.x}}{{.y}}{{end}}", "deep"},
    {"with_else", "{{with .empty}}x{{else}}none{{end}}", "none"},
    {"else_with", "{{with .none}}a{{else with .name}}{{.}}{{end}}", "prod"},
    {"eq_paren", "{{if eq (index . \"name\") \"prod\"}}match{{end}}", "match"},
    {"eq_multi", "{{eq .name \"x\" \"prod\"}}", "true"},
    {"eq_number", "{{eq .count 3}}", "true"},
    {"ne_lt", "{{ne .count 2}} {{lt .count 4}} {{ge .ratio 0.5}} {{gt \"b\" \"a\"}}", "true true true true"},
    {"eq_incompatible", "{{eq .name 1}}", "tpl:1:3: executing \"tpl\" at <eq .name 1>: error calling eq: incompatible types for comparison", true},
    {"and_or", "{{and .yes .name}} {{or .empty .none \"z\"}} {{not .yes}}", "prod z false"},
    {"and_short_circuit", "{{and .no (fail)}}", "false"},
    // Range.
    {"range", "{{range .tags}}[{{.}}]{{end}}", "[a][b][c]"},
    {"range_vars", "{{range $i, $e := .tags}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
    {"range_one_var", "{{range $e := .tags}}{{$e}}{{end}}", "abc"},
    {"range_map_sorted", "{{range $k, $v := .map}}{{$k}}{{$v}}{{end}}", "a1b2"},
    {"range_else", "{{range .zeros}}x{{else}}empty{{end}}", "empty"},
    {"range_null", "{{range .none}}x{{else}}empty{{end}}", "empty"},
    {"range_int", "{{range 3}}{{.}}{{end}}", "012"},
    {"range_break_continue", "{{range .tags}}{{if eq . \"b\"}}{{continue}}{{end}}{{if eq . \"c\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
    {"range_dollar", "{{range .rows}}{{$.name}}:{{.id}} {{end}}", "prod:ws-1 prod:ws-2 "},
    {"range_string", "{{range .name}}x{{end}}", "tpl:1:", true},
    // Variables.
    {"var", "{{$x := .name}}{{$x}}", "prod"},
    {"var_assign", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
    {"var_scope", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
    {"var_field", "{{$n := .nested}}{{$n.x.y}}", "deep"},
    {"undefined_var", "{{$nope}}", "tpl:1:3: undefined variable \"$nope\"", true},
    {"var_out_of_scope", "{{if true}}{{$x := 1}}{{end}}{{$x}}", "tpl:1:", true},
    // Pipelines and functions.
    {"pipeline", "{{.name | upper}}", "PROD"},
    {"pipeline_last_arg", "{{.name | join2 \"x\"}}", "x+prod"},
    {"paren_chain", "{{(index .rows 1).id}}", "ws-2"},
    {"printf", "{{printf \"%s-%d-%q\" .name 7 \"x\"}}", "prod-7-\"x\""},
    {"printf_float", "{{printf \"%v\" .big}}", "1.5e+06"},
    {"print", "{{print \"a\" 1 2 \"b\"}}", "a1 2b"},
    {"println", "{{println \"a\" 1}}", "a 1\n"},
    {"len", "{{len .tags}} {{len .name}} {{len .map}}", "3 4 2"},
    {"slice", "{{slice .tags 1}} {{slice .name 1 3}}", "[b c] ro"},
    {"html_js_url", "{{html \"<a&b>\"}} {{urlquery \"a b/c\"}} {{js \"it's\"}}", "&lt;a&amp;b&gt; a+b%2Fc it\\'s"},
    {"func_error", "line\n  {{fail}}", "tpl:2:5: executing \"tpl\" at <fail>: error calling fail: boom", true},
    {"func_arg_type", "{{upper 3}}", "tpl:1:3: executing \"tpl\" at <upper 3>: error calling upper: wrong type for value; expected string; got int", true},
    {"func_arg_count", "{{upper}}", "tpl:1:3: executing \"tpl\" at <upper>: error calling upper: wrong number of args for upper: want 1 got 0", true},
    {"unknown_func", "{{nosuch 1}}", "tpl:1:3: function \"nosuch\" not defined", true},
    {"field_on_string", "{{.name.x}}", "tpl:1:3: executing \"tpl\" at <.name.x>: can't evaluate field x in type string", true},
    {"arg_to_non_function", "{{.name 1}}", "tpl:1:", true},
    // define / template / block.
    {"define_template", "{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .name}}", "[prod]"},
    {"template_no_data", "{{define \"t\"}}{{.}}{{end}}{{template \"t\"}}", "<no value>"},
    {"template_missing", "{{template \"zz\"}}", "tpl:1:3: executing \"tpl\" at <{{template \"zz\"}}>: template \"zz\" not defined", true},
    {"block", "{{block \"b\" .count}}n={{.}}{{end}}", "n=3"},
    {"func_runs_template", "{{define \"t\"}}{{.}}!{{end}}{{run \"t\" \"x\"}}", "<x!>"},
    {"recursion_capped", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\"}}", "r:1:", true},
    {"recursion_via_func_capped", "{{define \"r\"}}{{run \"r\"}}{{end}}{{template \"r\"}}", "r:1:", true},
    // Malformed templates.
    {"unclosed_action", "a\n{{.name", "tpl:2:", true},
    {"unclosed_if", "{{if .yes}}x", "tpl:1:", true},
    {"stray_end", "x{{end}}", "tpl:1:4: unexpected {{end}}", true},
    {"stray_else", "{{else}}", "tpl:1:", true},
    {"unterminated_string", "{{\"abc}}", "tpl:1:3: unterminated quoted string", true},
    {"unclosed_comment", "{{/* x", "tpl:1:1: unclosed comment", true},
    {"bad_char", "{{.a#}}", "tpl:1:", true},
    {"missing_value", "{{}}", "tpl:1:", true},
    {"bad_number", "{{3x}}", "tpl:1:", true},
    {"unclosed_paren", "{{(.a}}", "tpl:1:", true},
    {"extra_paren", "{{.a)}}", "tpl:1:", true},
    {"break_outside_range", "{{break}}", "tpl:1:3: {{break}} outside {{range}}", true},
    {"literal_in_pipeline", "{{.a | \"x\"}}", "tpl:1:", true},
    {"define_inside_if", "{{if 1}}{{define \"x\"}}{{end}}{{end}}", "tpl:1:", true},
};

// Each instance is named after its row, so row names must be unique and may hold only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, Render, ::testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

TEST(Template, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  // The ifs are never closed, so the parse would fail even without a depth cap; the test asks only
  // that Parse returns an error rather than crashing on 5000 levels.
  for (int i = 0; i < 5000; ++i) deep += "{{if 1}}";
  Template t("deep");
  auto p = t.Parse(deep);
  ASSERT_FALSE(p.has_value());
  std::string parens = "{{";
  for (int i = 0; i < 5000; ++i) parens += "(";
  Template t2("parens");
  EXPECT_FALSE(t2.Parse(parens + "1}}").has_value());
}

TEST(Template, RunawayWorkIsCapped) {
  Template t("loop");
  // 10000 steps cannot cover 100000000 iterations, so execution stops with "too many steps" long
  // before the loop ends.
  t.SetLimits({.max_depth = 100, .max_steps = 10000, .max_output = 1 << 20});
  ASSERT_TRUE(t.Parse("{{range 100000000}}x{{end}}").has_value());
  auto r = t.Execute(Value());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("too many steps"), std::string::npos);

  Template big("big");
  // Steps are ample here, so only the output cap can trigger: 10000 iterations of 10 bytes would
  // be 100000 bytes, far past the 1000-byte limit.
  big.SetLimits({.max_depth = 100, .max_steps = 1000000, .max_output = 1000});
  ASSERT_TRUE(big.Parse("{{range 10000}}xxxxxxxxxx{{end}}").has_value());
  auto r2 = big.Execute(Value());
  ASSERT_FALSE(r2.has_value());
  EXPECT_NE(r2.error().Text().find("output too large"), std::string::npos);
}

TEST(Template, SetsShareDefinitionsAndKeepBodies) {
  Template t("tpl");
  ASSERT_TRUE(t.Parse("body {{template \"x\" \"a\"}}").has_value());
  // Adding definitions with a body of only white space keeps the body.
  ASSERT_TRUE(t.Parse("\n\t{{- define \"x\" -}}\n\t\t[{{.}}]\n\t{{- end}}").has_value());
  // The trim markers strip the white space inside x, so the argument "a" renders as "[a]" with
  // nothing around the brackets.
  EXPECT_EQ(*t.Execute(Value()), "body [a]");
  EXPECT_TRUE(t.Defined("x"));
  EXPECT_EQ(*t.ExecuteTemplate("x", Value("b")), "[b]");
  // A name that was never defined is an error, not empty output.
  EXPECT_FALSE(t.ExecuteTemplate("nope", Value()).has_value());
  // A failed parse changes nothing.
  ASSERT_FALSE(t.Parse("{{define \"x\"}}new{{end}}{{if}}").has_value());
  // x still renders its first body, so the define of "new" in the rejected text was dropped
  // together with the syntax error.
  EXPECT_EQ(*t.ExecuteTemplate("x", Value("b")), "[b]");
  // An empty template cannot run.
  Template e("empty");
  EXPECT_FALSE(e.Execute(Value()).has_value());
}

TEST(Template, MissingKeyError) {
  Template t("tpl");
  // MissingKey::Error turns a lookup of an absent key into an execution error, where the default
  // prints "<no value>", as in missing_key.
  t.Option(MissingKey::Error);
  ASSERT_TRUE(t.Parse("{{.nope}}").has_value());
  // Value::object() gives an empty object, so the lookup of "nope" takes the map path and reports
  // the map message.
  auto r = t.Execute(Value::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("map has no entry for key \"nope\""), std::string::npos);
}

TEST(Template, FunctionErrorsStayRecognisable) {
  auto sentinel = errors::New("sentinel");
  Template t("tpl");
  t.Funcs({{"f", [sentinel](Call&) -> errors::Result<Value> { return errors::Fail(sentinel); }}});
  ASSERT_TRUE(t.Parse("{{f}}").has_value());
  auto r = t.Execute(Value());
  ASSERT_FALSE(r.has_value());
  // Is still matches the sentinel through whatever the engine adds for position and function name,
  // so callers can recognise a function's own error.
  EXPECT_TRUE(r.error().Is(sentinel));
}

TEST(Template, TextForm) {
  // Null prints as "<no value>" on its own but as "<nil>" inside a list or map, as the parsed
  // array below shows.
  EXPECT_EQ(Text(Value()), "<no value>");
  EXPECT_EQ(Text(Value(0.1)), "0.1");
  EXPECT_EQ(Text(Value(123456.0)), "123456");
  EXPECT_EQ(Text(Value(1e21)), "1e+21");
  EXPECT_EQ(Text(Value(0.0001)), "0.0001");
  // Exponent forms carry at least two exponent digits: -2.5e-7 gives "-2.5e-07" and 1e21 gives
  // "1e+21", while 123456.0 prints as a plain integer.
  EXPECT_EQ(Text(Value(-2.5e-7)), "-2.5e-07");
  EXPECT_EQ(Text(Value(std::int64_t{1000000})), "1000000");
  EXPECT_EQ(Text(Value::parse(R"([null, {"a": null}])")), "[<nil> map[a:<nil>]]");
  auto v = ParseJSON("[1, 2.0, 3e6]");
  ASSERT_TRUE(v.has_value());
  // The JSON 2.0 prints as "2", so an integral float loses its fraction, and 3e6 takes exponent
  // form.
  EXPECT_EQ(Text(*v), "[1 2 3e+06]");
  // Malformed JSON comes back as an error result rather than a value.
  EXPECT_FALSE(ParseJSON("{").has_value());
}

}  // namespace
}  // namespace draxl::tmpl
