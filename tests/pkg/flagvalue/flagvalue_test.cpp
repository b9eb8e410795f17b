/*
 * Checks the flag value constructors against a real FlagSet. Opts binds one flag of each value
 * kind to its own fields. CommandLines parses a fresh Opts for each word list and checks either
 * the resulting fields and their String() rendering or the exact error text. The remaining tests
 * cover reported type names, the list interface of slice values, and which boolean spellings
 * ParseBool accepts.
 */
#include "pkg/flagvalue/flagvalue.h"

#include <gtest/gtest.h>

namespace draxl::flagvalue {
namespace {

// Every kind of value behind a flag, as a command would declare them.
struct Opts {
  std::string text;
  bool on = false;
  int page = 0;
  int debug = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> params;
  // The optional fields stay empty until their flag is given, unlike the plain fields, which take
  // their defaults at registration.
  std::optional<std::string> host;
  std::optional<bool> color;
  std::optional<std::chrono::milliseconds> timeout;
  // Declared after the bound fields, so it is constructed after them and its registered values
  // point at live members.
  flags::FlagSet fs{"test"};

  Opts() {
    // The default is written into `text` at registration, so an empty command line leaves "dflt".
    add("text", "t", String(&text, "dflt"));
    // The no-option default lets a bare --on mean true.
    add("on", "", Bool(&on), "true");
    add("page", "", Int(&page, 1));
    // Each bare --debug adds one, so three occurrences give 3.
    add("debug", "", Counter(&debug), "true");
    add("list", "l", StringSlice(&list, {"a", "b"}));
    add("param", "p", StringMap(&params, {{"k", "v"}}));
    add("host", "", OptionalString(&host));
    add("color", "", OptionalBool(&color));
    add("timeout", "", Duration(&timeout));
  }
  // An empty `noopt` means the flag needs an explicit value.
  void add(std::string name, std::string sh, std::shared_ptr<flags::Value> v, std::string noopt = "") {
    auto f = std::make_shared<flags::Flag>();
    f->name = std::move(name);
    f->shorthand = std::move(sh);
    f->value = std::move(v);
    f->no_opt_def_val = std::move(noopt);
    fs.AddFlag(f);
  }
  // Assumes the flag exists; it renders the current value through the value's own String().
  std::string str(const std::string& name) { return fs.Lookup(name)->value->String(); }
};

// Every bad --timeout gets this same message with the offending text quoted twice.
std::string badDuration(const std::string& text) {
  return "invalid argument \"" + text + "\" for \"--timeout\" flag: invalid duration \"" + text +
         "\": give a number and a unit (ms, s, m or h), such as 30s, 5m or 1h30m";
}

TEST(FlagValues, CommandLines) {
  using Strs = std::vector<std::string>;
  using Map = std::map<std::string, std::string>;
  struct Case {
    Strs words;
    // May be null in error cases, which never call it.
    std::function<void(Opts&)> check;
    // Non-empty means Parse must fail with exactly this text.
    std::string err;
  } cases[] = {
      {{}, [](Opts& o) {
         EXPECT_EQ(o.text, "dflt");
         EXPECT_EQ(o.page, 1);
         EXPECT_EQ(o.list, (Strs{"a", "b"}));
         EXPECT_EQ(o.params, (Map{{"k", "v"}}));
         EXPECT_FALSE(o.host.has_value());
         EXPECT_FALSE(o.color.has_value());
         // Slices render in brackets with comma separators.
         EXPECT_EQ(o.str("list"), "[a,b]");
         EXPECT_EQ(o.str("page"), "1");
         EXPECT_EQ(o.str("on"), "false");
         EXPECT_FALSE(o.timeout.has_value());
         // An unset duration renders as an empty string.
         EXPECT_EQ(o.str("timeout"), "");
       }, ""},
      {{"--text", "x y", "pos"}, [](Opts& o) {
         EXPECT_EQ(o.text, "x y");
         // Words that are not flags are left in Args in order.
         EXPECT_EQ(o.fs.Args(), Strs{"pos"});
       }, ""},
      {{"--on"}, [](Opts& o) { EXPECT_TRUE(o.on); }, ""},
      {{"--on=F"}, [](Opts& o) { EXPECT_FALSE(o.on); }, ""},
      {{"--on=T", "--on=0"}, [](Opts& o) { EXPECT_FALSE(o.on); }, ""},
      {{"--page", "-3"}, [](Opts& o) { EXPECT_EQ(o.page, -3); }, ""},
      {{"--page= 42"}, [](Opts& o) { EXPECT_EQ(o.page, 42); }, ""},
      {{"--page", "2147483647"}, [](Opts& o) { EXPECT_EQ(o.page, 2147483647); }, ""},
      {{"--page", "-2147483648"}, [](Opts& o) { EXPECT_EQ(o.page, -2147483647 - 1); }, ""},
      {{"--debug", "--debug", "--debug"}, [](Opts& o) {
         EXPECT_EQ(o.debug, 3);
         EXPECT_EQ(o.str("debug"), "3");
       }, ""},
      {{"-l", "x,y", "--list", "z"}, [](Opts& o) {
         // The first value given replaces the default list; later ones append, and commas split a
         // value into items.
         EXPECT_EQ(o.list, (Strs{"x", "y", "z"}));
         EXPECT_EQ(o.str("list"), "[x,y,z]");
       }, ""},
      {{"-l", "only"}, [](Opts& o) { EXPECT_EQ(o.list, Strs{"only"}); }, ""},
      {{"-l", "a,,b"}, [](Opts& o) { EXPECT_EQ(o.list, (Strs{"a", "", "b"})); }, ""},
      {{"-p", "name=a=b"}, [](Opts& o) { EXPECT_EQ(o.params, (Map{{"name", "a=b"}})); }, ""},
      {{"-p", "a=1", "-p", "b=2", "-p", "a=3"}, [](Opts& o) {
         // A repeated key keeps its last value, and the map renders in key order.
         EXPECT_EQ(o.params, (Map{{"a", "3"}, {"b", "2"}}));
         EXPECT_EQ(o.str("param"), "[a=3,b=2]");
       }, ""},
      {{"-p", "empty="}, [](Opts& o) { EXPECT_EQ(o.params, (Map{{"empty", ""}})); }, ""},
      {{"--host", ""}, [](Opts& o) { EXPECT_EQ(o.host, std::optional<std::string>("")); }, ""},
      {{"--color=false"}, [](Opts& o) { EXPECT_EQ(o.color, std::optional<bool>(false)); }, ""},
      {{"--timeout", "90s"}, [](Opts& o) {
         EXPECT_EQ(o.timeout, std::chrono::milliseconds(90000));
         // 90000 ms renders as 1m30s, split into the largest units.
         EXPECT_EQ(o.str("timeout"), "1m30s");
       }, ""},
      {{"--timeout=1h30m"}, [](Opts& o) { EXPECT_EQ(o.timeout, std::chrono::milliseconds(5400000)); }, ""},
      {{"--timeout", "1.5s"}, [](Opts& o) { EXPECT_EQ(o.str("timeout"), "1.5s"); }, ""},
      {{"--timeout", "250ms"}, [](Opts& o) { EXPECT_EQ(o.timeout, std::chrono::milliseconds(250)); }, ""},
      {{"--timeout", "2m3s4ms"}, [](Opts& o) { EXPECT_EQ(o.timeout, std::chrono::milliseconds(123004)); }, ""},
      {{"--timeout", "0"}, [](Opts& o) { EXPECT_EQ(o.timeout, std::chrono::milliseconds(0)); }, ""},
      {{"--on=yes"}, nullptr, "invalid argument \"yes\" for \"--on\" flag: failed to parse \"yes\" as a boolean"},
      {{"--color", "maybe"}, nullptr,
       "invalid argument \"maybe\" for \"--color\" flag: failed to parse \"maybe\" as a boolean"},
      {{"--page", "x"}, nullptr, "invalid argument \"x\" for \"--page\" flag: expected integer"},
      {{"--page", "12abc"}, nullptr, "invalid argument \"12abc\" for \"--page\" flag: expected integer"},
      {{"--page="}, nullptr, "invalid argument \"\" for \"--page\" flag: unexpected EOF"},
      {{"--page", "2147483648"}, nullptr,
       "invalid argument \"2147483648\" for \"--page\" flag: parsing \"2147483648\": value out of range"},
      {{"--timeout", "3"}, nullptr, badDuration("3")},
      {{"--timeout", "3x"}, nullptr, badDuration("3x")},
      {{"--timeout", "s"}, nullptr, badDuration("s")},
      {{"--timeout", "1..5s"}, nullptr, badDuration("1..5s")},
      {{"--timeout", "-1s"}, nullptr, badDuration("-1s")},
      {{"--timeout", "5s "}, nullptr, badDuration("5s ")},
      {{"--timeout="}, nullptr, badDuration("")},
      {{"-p", "novalue"}, nullptr,
       "invalid argument \"novalue\" for \"-p, --param\" flag: expected key=value, got \"novalue\""},
  };
  for (const auto& c : cases) {
    // Tags every failure below with the word list being parsed.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // A fresh Opts per case, so no value carries over between cases.
    Opts o;
    auto st = o.fs.Parse(c.words);
    if (!c.err.empty()) {
      // An ASSERT failure leaves the whole test, so the cases after it are not run.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    c.check(o);
  }
}

TEST(FlagValues, TypeNames) {
  Opts o;
  std::map<std::string, std::string> got;
  // Collected by name, so visiting order does not matter.
  o.fs.VisitAll([&](flags::Flag& f) { got[f.name] = f.value->Type(); });
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"color", "bool"},
                                                     {"debug", "int"},
                                                     {"host", "string"},
                                                     {"list", "stringSlice"},
                                                     {"on", "bool"},
                                                     {"page", "int"},
                                                     {"param", "map[string]string"},
                                                     {"text", "string"},
                                                     {"timeout", "duration"}}));
}

TEST(FlagValues, SliceListInterface) {
  std::vector<std::string> target;
  auto v = StringSlice(&target, {"d"});
  // Replace and Append change the list without marking it changed.
  ASSERT_TRUE(v->Replace({"x", "y"}));
  ASSERT_TRUE(v->Append("z"));
  EXPECT_EQ(v->GetSlice(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_FALSE(v->Changed());
  // Set marks it changed, and its first call discards everything before it, leaving just "q" in
  // the bound vector.
  ASSERT_TRUE(v->Set("q"));
  EXPECT_TRUE(v->Changed());
  EXPECT_EQ(target, (std::vector<std::string>{"q"}));
}

TEST(ParseBool, AcceptedSpellings) {
  // value_or uses the opposite value, so an unparsed spelling fails the check.
  for (auto s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(s).value_or(false), true) << s;
  for (auto s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(s).value_or(true), false) << s;
  // Matching is case-sensitive apart from the listed spellings, and surrounding spaces are not
  // trimmed.
  for (auto s : {"yes", "tRuE", "", " true"}) EXPECT_FALSE(ParseBool(s)) << s;
}

}  // namespace
}  // namespace draxl::flagvalue
