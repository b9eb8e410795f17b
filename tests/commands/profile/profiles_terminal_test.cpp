// The profiles commands at a terminal and in shell completion: the delete
// confirmation on a pseudo-terminal, and the candidates offered for
// profile names and property words.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "draxl_runner.h"
#include "files.h"

namespace draxl::testing {
namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

class ProfilesTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d.Run({}).status, 0);
    for (const char* n : {"alpha", "beta"})
      WriteFile(d.ConfigDir() / "profiles" / (std::string(n) + ".kdn"),
                "name = \"" + std::string(n) + "\"\ndefault_organization = \"\"\n");
  }
  bool exists(const std::string& n) const { return std::filesystem::exists(d.ConfigDir() / "profiles" / (n + ".kdn")); }
  // The candidates the shell hook would get for `line`.
  std::vector<std::string> complete(const std::string& line) {
    d.SetEnv("COMP_LINE", line);
    d.SetEnv("COMP_POINT", std::to_string(line.size()));
    auto sp = line.rfind(' ');
    auto r = d.Run({"draxl", line.substr(sp + 1), ""});
    d.UnsetEnv("COMP_LINE");
    d.UnsetEnv("COMP_POINT");
    return lines(r.out);
  }
  Draxl d;
};

TEST_F(ProfilesTerminal, DeleteAsksFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    const char* answer;
    const char* tail;
    bool deleted;
  } cases[] = {
      {"declined", {}, "n\r", "", false},
      {"dry run still asks", {"--dry-run"}, "y\r", "DRY RUN: would delete profile \"alpha\"", false},
      {"confirmed", {}, "y\r", "Profile \"beta\" deleted.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"profile", "profiles", "delete", "alpha", "beta"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto p = d.StartPty(args);
    ASSERT_TRUE(p->Expect("The following profiles will be deleted:\r\n  - alpha\r\n  - beta\r\n\r\n")) << p->Output();
    ASSERT_TRUE(p->Expect("Do you want to continue (y/n)? ")) << p->Output();
    p->Send(c.answer);
    if (*c.tail) EXPECT_TRUE(p->Expect(c.tail)) << p->Output();
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    EXPECT_EQ(exists("alpha"), !c.deleted);
    EXPECT_EQ(exists("beta"), !c.deleted);
  }
}

TEST_F(ProfilesTerminal, Completion) {
  using V = std::vector<std::string>;
  // activate: the first word only, never the active profile.
  EXPECT_EQ(complete("draxl profile profiles activate "), (V{"alpha", "beta"}));
  EXPECT_EQ(complete("draxl profile profiles activate alpha "), V{});
  // delete: every word, without the names already given or the active one.
  EXPECT_EQ(complete("draxl profile profiles delete alpha "), V{"beta"});
  // rename: the active profile too.
  EXPECT_EQ(complete("draxl profile profiles rename "), (V{"alpha", "beta", "default"}));
  // Property names, then the values of the two typed properties.
  EXPECT_EQ(complete("draxl profile set "), (V{"default_organization", "hostname", "no_color", "telemetry", "token"}));
  EXPECT_EQ(complete("draxl profile set telemetry "), (V{"disabled", "false", "log", "true"}));
  EXPECT_EQ(complete("draxl profile get no_color "), (V{"false", "true"}));
  EXPECT_EQ(complete("draxl profile profiles create x --hostname "), (V{"app.eu.zarnvorlent.io", "app.zarnvorlent.io"}));
}

}  // namespace
}  // namespace draxl::testing
