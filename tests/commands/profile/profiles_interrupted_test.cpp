// The profiles commands killed half-way and racing each other, through the
// built binary: a deleted profile's token never stays on disk, every
// profile is whole or gone, and no reader fails because another process
// writes.
#include <gtest/gtest.h>

#include <csignal>

#include <random>
#include <thread>

#include "draxl_runner.h"
#include "files.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;

std::string profileText(const std::string& name) {
  return "name                 = \"" + name + "\"\ndefault_organization = \"\"\ntoken                = \"secret-" + name +
         "\"\n";
}

TEST(ProfilesInterrupted, KilledDeleteLeavesNoTokenBehind) {
  Draxl d;
  ASSERT_EQ(d.Run({}).status, 0);
  const fs::path profiles = d.ConfigDir() / "profiles";
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("p" + std::to_string(i));
  auto restore = [&] {
    for (const auto& n : names)
      if (!fs::exists(profiles / (n + ".kdn"))) WriteFile(profiles / (n + ".kdn"), profileText(n));
  };
  std::vector<std::string> args{"profile", "profiles", "delete"};
  args.insert(args.end(), names.begin(), names.end());

  // How long a whole delete takes here; the files go at its end.
  restore();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d.Run(args).status, 0);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(20);
  std::uniform_int_distribution<long> at(whole.count() / 2, whole.count() * 11 / 10);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    restore();
    auto p = d.Start(args);
    std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
    p->Signal(SIGKILL);
    p->Wait(std::chrono::seconds(20));

    for (const auto& [rel, content] : snapshot(d.ConfigDir())) {
      fs::path f = rel;
      bool isProfile = f.parent_path() == "profiles" && f.extension() == ".kdn" && f.stem() != "default";
      if (isProfile) {
        // Whole or gone.
        EXPECT_EQ(content, profileText(f.stem().string())) << rel;
      } else {
        EXPECT_EQ(content.find("secret-"), std::string::npos) << rel << " holds a deleted profile's token";
      }
    }
    auto list = d.Run({"profile", "profiles", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
  }
}

// Another process creating and deleting a profile all the time: every
// listing still succeeds.
TEST(ProfilesInterrupted, ListingsSucceedWhileAnotherProcessWrites) {
  Draxl d;
  ASSERT_EQ(d.Run({}).status, 0);
  for (int i = 0; i < 20; ++i) WriteFile(d.ConfigDir() / "profiles" / ("p" + std::to_string(i) + ".kdn"), profileText("p" + std::to_string(i)));
  TempDir work;
  fs::path stop = work.path() / "stop";
  std::string bin = Draxl::BinaryPath();
  std::string script = "while [ ! -e '" + stop.string() + "' ]; do '" + bin + "' profile profiles create churn --no-activate >/dev/null 2>&1; '" +
                       bin + "' profile profiles delete churn >/dev/null 2>&1; done";
  std::map<std::string, std::string> env = d.Env();
  RunResult writer;
  std::thread churn([&] { writer = RunProgram({"/bin/sh", "-c", script}, env, "", std::chrono::seconds(300)); });

  int failed = 0;
  std::string firstError;
  for (int i = 0; i < 40; ++i) {
    auto r = d.Run({"profile", "profiles", "list", "--json"});
    if (r.status != 0) {
      ++failed;
      if (firstError.empty()) firstError = r.err;
    }
  }
  WriteFile(stop, "");
  churn.join();
  EXPECT_EQ(failed, 0) << firstError;
}

}  // namespace
}  // namespace draxl::testing
