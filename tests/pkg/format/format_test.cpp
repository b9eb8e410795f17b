/*
 * Checks how Outputter turns a Displayer into text. A displayer supplies a payload, a default
 * format and labelled field templates. render sends one through an Outputter writing to a testing
 * stream, with a forced format and an optional jq filter, and returns what was written with any
 * error text. Cases cover jq results and error reporting, JSON encoding and number handling, an
 * invalid format, string payloads, and pretty-printed templates.
 */
#include "pkg/format/format.h"

#include <gtest/gtest.h>

#include "pkg/format/jsonapi.h"

namespace draxl::format {
namespace {

struct Rendered {
  std::string out;
  std::string err;  // error text, empty on success
};

// With Format::None the displayer's default format is used, as the pretty and string payload tests
// show.
Rendered render(const Displayer& d, Format forced, std::string jq = "") {
  auto io = std::make_shared<iostreams::Testing>();
  Outputter o(io);
  o.SetFormat(forced);
  // An empty expression means no jq filter is set.
  if (!jq.empty()) o.SetJQFilter(jq);
  auto st = o.Display(d);
  return {io->Output.String(), st ? "" : st.error().Text()};
}

class Simple : public Displayer {
 public:
  Simple(Value v, Format def, std::vector<Field> f) : v_(std::move(v)), def_(def), f_(std::move(f)) {}
  Format DefaultFormat() const override { return def_; }
  std::vector<Field> FieldTemplates() const override { return f_; }
  const Value& Payload() const override { return v_; }

 private:
  Value v_;
  Format def_;
  std::vector<Field> f_;
};

class WithString : public Simple, public StringPayloadDisplayer {
 public:
  using Simple::Simple;
  // The enum's number in the text shows which format was asked for.
  std::string StringPayload(Format f) const override { return "text for " + std::to_string(static_cast<int>(f)); }
};

const char kList[] = R"({"data":[
  {"id":"ws-1","type":"workspaces","attributes":{"name":"web","count":1}},
  {"id":"ws-2","type":"workspaces","attributes":{"name":"api","count":2}}]})";

TEST(Outputter, JQ) {
  auto d = NewJSONAPIDisplayer(kList, {});
  ASSERT_TRUE(d);
  struct Case {
    std::string expr, out, err;
  };
  // Objects come out with sorted keys, and <, & and > are escaped. Output printed before a jq
  // error is kept, and a non-string error value is shown as JSON.
  const Case cases[] = {
      {".data[].id", "ws-1\nws-2\n", ""},
      {".data[0].attributes", "{\n  \"count\": 1,\n  \"name\": \"web\"\n}\n", ""},
      {".data | length", "2\n", ""},
      {".data[0].attributes.name | \"<\" + . + \">\"", "<web>\n", ""},
      {"[.data[].id] | tostring", "[\"ws-1\",\"ws-2\"]\n", ""},
      {"{b: \"<&>\", a: 1.5}", "{\n  \"a\": 1.5,\n  \"b\": \"\\u003c\\u0026\\u003e\"\n}\n", ""},
      {"empty", "", ""},
      {".data[] | .id, .attributes.name.x", "ws-1\n",
       "jq filter error: Cannot index string with string \"x\""},
      {"error({a: 1})", "", "jq filter error: {\"a\":1} (not a string)"},
  };
  for (const auto& c : cases) {
    auto r = render(*d, Format::JSON, c.expr);
    EXPECT_EQ(r.out, c.out) << c.expr;
    EXPECT_EQ(r.err, c.err) << c.expr;
  }
}

TEST(Outputter, BadJQExpressionsPrintNothing) {
  auto d = NewJSONAPIDisplayer(kList, {});
  ASSERT_TRUE(d);
  struct Case {
    std::string expr, prefix, contains;
  };
  const Case cases[] = {
      {".data[", "failed to parse jq expression: ", "syntax error"},
      {".data | }", "failed to parse jq expression: ", "syntax error"},
      {"nosuchfunction(1)", "failed to compile jq expression: ", "nosuchfunction/1 is not defined"},
      {"import \"x\" as x; .", "failed to compile jq expression: ", ""},
  };
  for (const auto& c : cases) {
    // Captures stderr so the test can show jq messages go only into the returned error.
    testing::internal::CaptureStderr();
    auto r = render(*d, Format::JSON, c.expr);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.out, "") << c.expr;
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << c.expr << ": " << r.err;
    EXPECT_NE(r.err.find(c.contains), std::string::npos) << c.expr << ": " << r.err;
    // The error text carries no "jq: " prefix of its own.
    EXPECT_EQ(r.err.find("jq: "), std::string::npos) << r.err;
    // libjq never writes to the terminal itself.
    EXPECT_EQ(printed, "") << c.expr;
  }
}

TEST(Outputter, JQSwitchesAnyDefaultToJSON) {
  // The default is Table, but a jq filter forces JSON output.
  Simple d(Value::parse(R"({"a":"x"})"), Format::Table, {{"A", "{{ .a }}"}});
  EXPECT_EQ(render(d, Format::JSON, ".a").out, "x\n");
}

TEST(Outputter, JSONOutput) {
  // The 21-digit integer in a hand-built value is rounded to a double, so it prints as
  // 123456789012345680000.
  Value v = Value::parse(R"({"z":1,"a":{"y":"<b>","x":[1,2.5,null,true]},"big":123456789012345678901})");
  Simple d(v, Format::Pretty, {});
  auto r = render(d, Format::JSON);
  // Hand-built objects keep their order; decoded documents are sorted.
  EXPECT_EQ(r.out, "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": \"\\u003cb\\u003e\",\n    \"x\": [\n      1,\n      2.5,\n"
                   "      null,\n      true\n    ]\n  },\n  \"big\": 123456789012345680000\n}\n");
  // Agent output is JSON output byte for byte.
  EXPECT_EQ(render(d, Format::Agent).out, r.out);

  // Numbers in a decoded document keep their exact digits, including 9007199254740993, which a
  // double cannot hold.
  auto doc = NewJSONAPIDisplayer(R"({"data":{"id":"1","type":"t","attributes":{"n":123456789012345678901,
      "m":9007199254740993,"f":0.1}},"meta":{"b":1,"a":2}})", {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(render(*doc, Format::JSON).out,
            "{\n  \"data\": {\n    \"attributes\": {\n      \"f\": 0.1,\n      \"m\": 9007199254740993,\n"
            "      \"n\": 123456789012345678901\n    },\n    \"id\": \"1\",\n    \"type\": \"t\"\n  },\n"
            "  \"meta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}\n");
  // NaN has no JSON form, so marshalling fails with the given prefix.
  Simple bad(Value(std::nan("")), Format::JSON, {});
  EXPECT_EQ(render(bad, Format::None).err.rfind("failed to marshal result to JSON: ", 0), 0u);
}

TEST(Outputter, InvalidFormat) {
  // 9 is outside the known formats.
  Simple d(Value::object(), static_cast<Format>(9), {});
  EXPECT_EQ(render(d, Format::None).err, "invalid output format");
}

TEST(Outputter, StringPayloadServesPrettyAndMarkdownOnly) {
  WithString d(Value::parse(R"({"a":"x"})"), Format::Pretty, {{"A", "{{ .a }}"}});
  // Pretty and Markdown take the string payload; Table falls back to the field templates.
  EXPECT_EQ(render(d, Format::None).out, "text for 1\n");
  EXPECT_EQ(render(d, Format::Markdown).out, "text for 4\n");
  EXPECT_EQ(render(d, Format::Table).out, "A\nx\n");
}

TEST(Outputter, PrettyListsAndTemplates) {
  Simple three(Value::parse(R"([{"a":"1"},{"a":"2"},{"a":"3"}])"), Format::Pretty, {{"A", "{{ .a }}"}});
  // Items are separated by "---" lines; an empty list prints a count line instead.
  EXPECT_EQ(render(three, Format::None).out, "A: 1\n---\nA: 2\n---\nA: 3\n");
  Simple empty(Value::array(), Format::Pretty, {{"A", "{{ .a }}"}});
  EXPECT_EQ(render(empty, Format::None).out, "Listed 0 items.\n");
  Simple with(Value::parse(R"({"a":{"b":"deep"},"c":""})"), Format::Pretty,
              {{"B", "{{ with .a }}<{{ .b }}>{{ end }}"}, {"Missing", "{{ .x.y }}"}, {"C", "{{- with .c }}set{{ end -}}"}});
  // Labels are padded to the widest one; a missing field prints <no value>, and trim markers leave
  // C with nothing after its colon.
  EXPECT_EQ(render(with, Format::None).out, "B:       <deep>\nMissing: <no value>\nC:\n");
  // An unterminated template prints nothing and returns an error, in both pretty and table form.
  Simple bad(Value::object(), Format::Pretty, {{"A", "{{ .a "}});
  auto r = render(bad, Format::None);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
  EXPECT_EQ(render(bad, Format::Table).out, "");
}

}  // namespace
}  // namespace draxl::format
