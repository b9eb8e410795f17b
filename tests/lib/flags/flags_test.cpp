/*
 * Tests the command-line FlagSet parser with small Value kinds that write into variables owned by
 * a Vals fixture. Parse hands each flag's text to its Value's Set, marks the flag changed and
 * collects positional words for Args. A flag with no_opt_def_val uses that default instead of
 * taking the next word. The tests cover long and short forms, "--", error texts, visit order, a
 * Flag shared between sets, hidden flags and definition errors.
 */
#include "lib/flags/flags.h"

#include <gtest/gtest.h>

#include "lib/strfmt/strfmt.h"

namespace draxl::flags {
namespace {

// Small value types of our own, so the parser is tested on its own terms.
class Text final : public Value {
 public:
  explicit Text(std::string* t) : t_(t) {}
  // Stores any text and never fails, so "--name=" sets an empty name.
  errors::Status Set(std::string_view s) override {
    *t_ = s;
    return {};
  }
  std::string String() const override { return *t_; }
  std::string Type() const override { return "string"; }

 private:
  std::string* t_;
};

class Switch final : public Value {
 public:
  explicit Switch(bool* t) : t_(t) {}
  // Accepts only "true" and "false"; other text fails, and the parser wraps that error into its
  // "invalid argument" message.
  errors::Status Set(std::string_view s) override {
    if (s == "true") *t_ = true;
    else if (s == "false") *t_ = false;
    else return errors::Fail(strfmt::Errorf("not a switch: %q", s));
    return {};
  }
  std::string String() const override { return *t_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }

 private:
  bool* t_;
};

class Number final : public Value {
 public:
  explicit Number(int* t) : t_(t) {}
  // Rejects empty text and any non-digit, a sign included, before std::stoi converts the digits.
  errors::Status Set(std::string_view s) override {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
      return errors::Fail(errors::New("expected integer"));
    *t_ = std::stoi(std::string(s));
    return {};
  }
  std::string String() const override { return std::to_string(*t_); }
  std::string Type() const override { return "int"; }

 private:
  int* t_;
};

class Count final : public Value {
 public:
  explicit Count(int* t) : t_(t) {}
  // Ignores its text and adds one per occurrence, so "--debug --debug -d" and "-ddd" both reach 3.
  errors::Status Set(std::string_view) override {
    ++*t_;
    return {};
  }
  std::string String() const override { return std::to_string(*t_); }
  std::string Type() const override { return "int"; }

 private:
  int* t_;
};

// An empty noopt means the flag must be given a value, either after "=" or as the next word.
std::shared_ptr<Flag> MakeFlag(std::string name, std::string shorthand, std::shared_ptr<Value> v,
                               std::string noopt = "") {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->value = std::move(v);
  f->no_opt_def_val = std::move(noopt);
  return f;
}

// Holds the targets of the five flags. inverted starts true, and the no-cache flag's default
// "false" turns it off when the flag is given bare.
struct Vals {
  std::string name;
  bool verbose = false;
  int count = 0;
  int debug = 0;
  bool inverted = true;
  FlagSet fs{"test"};
  Vals() {
    fs.AddFlag(MakeFlag("name", "n", std::make_shared<Text>(&name)));
    fs.AddFlag(MakeFlag("verbose", "v", std::make_shared<Switch>(&verbose), "true"));
    fs.AddFlag(MakeFlag("count", "c", std::make_shared<Number>(&count)));
    fs.AddFlag(MakeFlag("debug", "d", std::make_shared<Count>(&debug), "true"));
    fs.AddFlag(MakeFlag("no-cache", "", std::make_shared<Switch>(&inverted), "false"));
  }
};

// Worth noting: "--name -v" takes "-v" as the value. In a shorthand group, a flag that takes a
// value consumes the rest, so "-ncv" gives "cv". After a shorthand, "=e" gives "e" but a lone "="
// is the value itself. Only the first "--" ends the flags, and "-" and "" are positional words.
TEST(FlagSet, Parse) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
    bool verbose;
    int count;
    int debug;
    std::vector<std::string> args;
    std::string err;
    bool inverted = true;
  } cases[] = {
      // long forms
      {{"--name=a", "x"}, "a", false, 0, 0, {"x"}, ""},
      {{"x", "--name", "b", "y"}, "b", false, 0, 0, {"x", "y"}, ""},
      {{"--name="}, "", false, 0, 0, {}, ""},
      {{"--name", "-v"}, "-v", false, 0, 0, {}, ""},
      {{"--name=a=b"}, "a=b", false, 0, 0, {}, ""},
      {{"--name", "a", "--name", "b"}, "b", false, 0, 0, {}, ""},
      // no-value flags do not take the next word
      {{"--verbose", "x"}, "", true, 0, 0, {"x"}, ""},
      {{"--verbose=false"}, "", false, 0, 0, {}, ""},
      {{"--no-cache"}, "", false, 0, 0, {}, "", false},
      {{"--no-cache=true"}, "", false, 0, 0, {}, "", true},
      {{"--debug", "--debug", "-d"}, "", false, 0, 3, {}, ""},
      {{"-ddd"}, "", false, 0, 3, {}, ""},
      // shorthands
      {{"-n", "c", "-v"}, "c", true, 0, 0, {}, ""},
      {{"-vnd"}, "d", true, 0, 0, {}, ""},
      {{"-ncv"}, "cv", false, 0, 0, {}, ""},
      {{"-n=e"}, "e", false, 0, 0, {}, ""},
      {{"-n="}, "=", false, 0, 0, {}, ""},
      {{"-v=false"}, "", false, 0, 0, {}, ""},
      {{"-c7", "z"}, "", false, 7, 0, {"z"}, ""},
      // positional arguments and the end of flags
      {{"--", "--name", "-v"}, "", false, 0, 0, {"--name", "-v"}, ""},
      {{"a", "--", "b", "--", "c"}, "", false, 0, 0, {"a", "b", "--", "c"}, ""},
      {{"-", "--count", "7"}, "", false, 7, 0, {"-"}, ""},
      {{"", "a"}, "", false, 0, 0, {"", "a"}, ""},
      // errors
      {{"--nope"}, "", false, 0, 0, {}, "unknown flag: --nope"},
      {{"--nope=1"}, "", false, 0, 0, {}, "unknown flag: --nope"},
      {{"-x"}, "", false, 0, 0, {}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "", false, 0, 0, {}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "", false, 0, 0, {}, "flag needs an argument: --name"},
      {{"-n"}, "", false, 0, 0, {}, "flag needs an argument: 'n' in -n"},
      {{"--count=z"}, "", false, 0, 0, {}, "invalid argument \"z\" for \"--count\" flag: expected integer"},
      {{"-c", "z"}, "", false, 0, 0, {}, "invalid argument \"z\" for \"-c, --count\" flag: expected integer"},
      {{"--verbose=yes"}, "", false, 0, 0, {}, "invalid argument \"yes\" for \"--verbose\" flag: not a switch: \"yes\""},
      {{"---x"}, "", false, 0, 0, {}, "bad flag syntax: ---x"},
      {{"--=x"}, "", false, 0, 0, {}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    // A fresh Vals for each case, so no value or changed mark carries over between cases.
    Vals v;
    auto st = v.fs.Parse(c.words);
    SCOPED_TRACE(::testing::PrintToString(c.words));
    if (!c.err.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.verbose, c.verbose);
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.debug, c.debug);
    EXPECT_EQ(v.inverted, c.inverted);
    EXPECT_EQ(v.fs.Args(), c.args);
  }
}

TEST(FlagSet, ChangedMarksAndVisitOrder) {
  Vals v;
  ASSERT_TRUE(v.fs.Parse({"-v", "--name", "n"}));
  std::vector<std::string> all, changed;
  v.fs.VisitAll([&](Flag& f) { all.push_back(f.name); });
  v.fs.Visit([&](Flag& f) { changed.push_back(f.name); });
  // VisitAll yields names sorted, not in the order they were added (name, verbose, count, debug,
  // no-cache). Visit yields only the flags that Parse set.
  EXPECT_EQ(all, (std::vector<std::string>{"count", "debug", "name", "no-cache", "verbose"}));
  EXPECT_EQ(changed, (std::vector<std::string>{"name", "verbose"}));
}

TEST(FlagSet, SharedFlagIsOneValueInEverySet) {
  Vals v;
  FlagSet other("other");
  // Lookup returns the shared Flag itself, so parsing in the other set marks it changed and sets
  // the same target seen through v.fs.
  other.AddFlag(v.fs.Lookup("name"));
  ASSERT_TRUE(other.Parse({"--name", "z"}));
  EXPECT_TRUE(v.fs.Lookup("name")->changed);
  EXPECT_EQ(v.name, "z");
  EXPECT_EQ(v.fs.Lookup("name")->value->String(), "z");
}

TEST(FlagSet, HiddenFlagsAndAnnotations) {
  std::string s;
  FlagSet fs("t");
  auto f = MakeFlag("secret", "", std::make_shared<Text>(&s));
  f->hidden = true;
  // The annotation has an empty value list; HasAnnotation checks only that the key is present.
  f->annotations["cmd:required"] = {};
  fs.AddFlag(f);
  // With only a hidden flag, the set reports no available flags; adding a shown flag changes that.
  EXPECT_FALSE(fs.HasAvailableFlags());
  ASSERT_TRUE(fs.Parse({"--secret", "x"})) << "hidden flags still parse";
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(fs.Lookup("secret")->HasAnnotation("cmd:required"));
  auto g = MakeFlag("shown", "", std::make_shared<Text>(&s));
  fs.AddFlag(g);
  EXPECT_TRUE(fs.HasAvailableFlags());
}

TEST(FlagSet, DefinitionFaults) {
  std::string s;
  auto v = std::make_shared<Text>(&s);
  struct Case {
    std::vector<std::pair<std::string, std::string>> flags;  // name, shorthand
    std::string err;
  } cases[] = {
      {{{"a", "x"}, {"b", "y"}}, ""},
      {{{"a", ""}, {"a", ""}}, "t flag redefined: a"},
      {{{"a", "x"}, {"b", "x"}}, "unable to redefine \"x\" shorthand in \"t\" flagset: it's already used for \"a\" flag"},
      {{{"a", "xy"}}, "\"xy\" shorthand is more than one ASCII character"},
  };
  for (const auto& c : cases) {
    FlagSet fs("t");
    // Stays a success when every flag is added. The loop stops at the first failure, which is the
    // error then compared.
    errors::Status last;
    for (auto& [n, sh] : c.flags) {
      last = fs.TryAddFlag(MakeFlag(n, sh, v));
      if (!last) break;
    }
    if (c.err.empty()) {
      EXPECT_TRUE(last);
    } else {
      ASSERT_FALSE(last);
      EXPECT_EQ(last.error().Text(), c.err);
    }
  }
}

}  // namespace
}  // namespace draxl::flags
