#include "lib/flags/flags.h"

#include <gtest/gtest.h>

#include "pkg/flagvalue/flagvalue.h"

namespace draxl::flags {
namespace {

struct Vals {
  std::string name;
  bool verbose = false;
  int count = 0;
  FlagSet fs{"test"};
  Vals() {
    auto add = [&](std::string n, std::string s, std::shared_ptr<Value> v, std::string noopt) {
      auto f = std::make_shared<Flag>();
      f->name = n;
      f->shorthand = s;
      f->value = v;
      f->no_opt_def_val = noopt;
      fs.AddFlag(f);
    };
    add("name", "n", flagvalue::String(&name), "");
    add("verbose", "v", flagvalue::Bool(&verbose), "true");
    add("count", "c", flagvalue::Int(&count), "");
  }
};

TEST(FlagSet, Parse) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
    bool verbose;
    int count;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--name=a", "x"}, "a", false, 0, {"x"}, ""},
      {{"x", "--name", "b", "y"}, "b", false, 0, {"x", "y"}, ""},
      {{"-n", "c", "-v"}, "c", true, 0, {}, ""},
      {{"-vnd"}, "d", true, 0, {}, ""},
      {{"-n=e"}, "e", false, 0, {}, ""},
      {{"--verbose=false"}, "", false, 0, {}, ""},
      {{"--", "--name", "-v"}, "", false, 0, {"--name", "-v"}, ""},
      {{"-", "--count", "7"}, "", false, 7, {"-"}, ""},
      {{"--nope"}, "", false, 0, {}, "unknown flag: --nope"},
      {{"-x"}, "", false, 0, {}, "unknown shorthand flag: 'x' in -x"},
      {{"--name"}, "", false, 0, {}, "flag needs an argument: --name"},
      {{"-n"}, "", false, 0, {}, "flag needs an argument: 'n' in -n"},
      {{"--count=z"}, "", false, 0, {}, "invalid argument \"z\" for \"--count\" flag: expected integer"},
      {{"-c", "z"}, "", false, 0, {}, "invalid argument \"z\" for \"-c, --count\" flag: expected integer"},
      {{"--verbose=yes"}, "", false, 0, {},
       "invalid argument \"yes\" for \"--verbose\" flag: failed to parse \"yes\" as a boolean"},
      {{"---x"}, "", false, 0, {}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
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
    EXPECT_EQ(v.fs.Args(), c.args);
  }
}

TEST(FlagSet, SharedFlagMarksChangedInEverySet) {
  Vals v;
  FlagSet other("other");
  other.AddFlag(v.fs.Lookup("name"));
  ASSERT_TRUE(other.Parse({"--name", "z"}));
  EXPECT_TRUE(v.fs.Lookup("name")->changed);
  EXPECT_EQ(v.name, "z");
  std::vector<std::string> order;
  v.fs.VisitAll([&](Flag& f) { order.push_back(f.name); });
  EXPECT_EQ(order, (std::vector<std::string>{"count", "name", "verbose"}));
}

}  // namespace
}  // namespace draxl::flags
