/*
 * Exercises the per-host cache loader through a full refresh cycle. The first read calls the
 * refresher with no timestamp and stores its body with the modification time the refresher
 * returned. A later read hands that stored time back to the refresher, and a failed refresh passes
 * its error through. Ids that are not plain file names are rejected before the refresher or Write
 * runs. A second test checks that a profile without a hostname caches under the default host
 * directory, and that a host of ".." is refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "draxl_runner.h"
#include "pkg/profile/profile.h"

namespace draxl::profile {
namespace {

using draxl::testing::TempDir;
using std::chrono::system_clock;

TEST(HostCache, RefreshCycle) {
  TempDir tmp;
  auto ctx = context::Context::Background();
  // The host argument is lowercased into the directory name, as the Dir check below shows.
  auto c = HostCacheLoader::New(ctx, (tmp.path() / "caches").string(), "App.Example.IO");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Dir(), (tmp.path() / "caches" / "app.example.io").string());

  Time lastMod = system_clock::from_time_t(1700000000);
  // Starts engaged, so the check after the first read proves the callback reset it to empty rather
  // than leaving it untouched.
  std::optional<Time> seen = Time{};
  auto first = c->ReadOrRefresh("openapi.json", [&](std::optional<Time> t) {
    seen = t;
    return RefreshResult{std::string("v1"), {}, lastMod};
  });
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, "v1");
  EXPECT_FALSE(seen.has_value()) << "no cached copy on first use";
  struct stat st;
  ASSERT_EQ(::stat((tmp.path() / "caches" / "app.example.io" / "openapi.json").c_str(), &st), 0);
  // The cached file's mtime is the lastMod the refresher returned; the next call reads it back
  // from there.
  EXPECT_EQ(st.st_mtime, 1700000000);

  auto second = c->ReadOrRefresh("openapi.json", [&](std::optional<Time> t) {
    seen = t;
    // An empty result leaves the cached copy in place, so this read still returns v1.
    return RefreshResult{};
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "v1");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(system_clock::to_time_t(*seen), 1700000000);

  auto failed = c->ReadOrRefresh("openapi.json", [&](std::optional<Time>) {
    return RefreshResult{std::nullopt, errors::New("remote openapi spec not found or failed to fetch"), {}};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "remote openapi spec not found or failed to fetch");

  bool called = false;
  // Each id has a separator, is empty or names a parent directory; none may reach the refresher,
  // and Write must refuse them too.
  for (std::string id : {"a/b", "", "..", "../x"}) {
    auto bad = c->ReadOrRefresh(id, [&](std::optional<Time>) {
      called = true;
      return RefreshResult{};
    });
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Is(ErrInvalidFileID));
    EXPECT_FALSE(c->Write(id, "x", {}));
  }
  EXPECT_FALSE(called);

  // With no cached copy and an empty refresh result there is nothing to return, so the read fails.
  auto nothing = c->ReadOrRefresh("never-cached", [](std::optional<Time>) { return RefreshResult{}; });
  EXPECT_FALSE(nothing);
}

TEST(HostCache, ProfileWithoutHostnameUsesDefaultHost) {
  TempDir tmp;
  Profile p;
  p.hostCacheDir = (tmp.path() / "caches").string();
  auto c = p.HostCache(context::Context::Background());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Dir(), (tmp.path() / "caches" / kDefaultHostname).string());
  EXPECT_TRUE(std::filesystem::is_directory(c->Dir()));
  EXPECT_FALSE(HostCacheLoader::New(context::Context::Background(), tmp.path().string(), ".."));
}

}  // namespace
}  // namespace draxl::profile
