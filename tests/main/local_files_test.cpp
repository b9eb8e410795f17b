// Local files as a cloned repository or another user can plant them: a
// FIFO, a link to an endless device or a file far larger than its kind can
// hold, in every place draxl reads a file from. Each run ends at once, with
// a message naming the file and what is wrong with it, or skips the file
// where skipping is what the command does with a file it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "draxl_runner.h"
#include "readwrite.h"
#include "text.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

namespace fs = std::filesystem;



enum class Plant { Fifo, LinkToDevZero, Oversize };

// Puts the hostile file at p; an oversize file is sparse, one byte past
// `limit`.
void plant(Plant kind, const fs::path& p, std::size_t limit) {
  fs::create_directories(p.parent_path());
  std::error_code ec;
  fs::remove(p, ec);
  switch (kind) {
    case Plant::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
    case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", p); break;
    case Plant::Oversize: {
      WriteFile(p, "");
      fs::resize_file(p, limit + 1);
      ::chmod(p.c_str(), 0600);
      break;
    }
  }
}

std::string plantName(Plant kind) {
  switch (kind) {
    case Plant::Fifo: return "FIFO";
    case Plant::LinkToDevZero: return "link to /dev/zero";
    case Plant::Oversize: return "oversize file";
  }
  return "";
}

// What the message says after the file's path.
std::string reason(Plant kind, const std::string& limit) {
  switch (kind) {
    case Plant::Fifo: return "not a regular file (named pipe)";
    case Plant::LinkToDevZero: return "not a regular file (character device)";
    case Plant::Oversize: return "larger than the limit of " + limit;
  }
  return "";
}

constexpr std::size_t MiB = std::size_t{1} << 20;

constexpr auto kQuick = std::chrono::seconds(20);

std::string cloudBlock(const std::string& org, const std::string& ws) {
  return "vorlent {\n  cloud {\n    organization = \"" + org + "\"\n    workspaces {\n      name = \"" + ws +
         "\"\n    }\n  }\n}\n";
}

TEST(LocalFiles, HostileFilesEndTheRunAtOnce) {
  auto s = StartStandin();
  ASSERT_TRUE(s);
  struct Case {
    std::string name;
    // Where the file goes, relative to the working directory ("work/"),
    // the home directory ("home/") or the configuration directory ("config/").
    std::string where;
    std::size_t limit;
    std::string limitText;
    std::vector<std::string> args;
    bool withToken;
    int status;
    // Expected on standard error (status 1, which also names the reason)
    // or standard output (status 0); %r is replaced with the reason, %p
    // with the file's full path.
    std::string want;
  } cases[] = {
      // An unreadable ".vl" file is skipped like one with a syntax error;
      // the next one binds the workspace.
      {".vl file", "work/a.vl", 4 * MiB, "4 MiB", {"api", "/workspaces/{workspace}", "--jq", ".data.id"}, true, 0,
       "ws-webprod\n"},
      {"variable file", "work/in.vlvars", 256 * MiB, "256 MiB",
       {"variable", "import", "in.vlvars", "--organization", "acme", "--workspace", "web-prod"}, true, 1,
       "failed parsing vlvars file: in.vlvars: %r"},
      {"--input file", "work/body.json", 256 * MiB, "256 MiB",
       {"api", "/organizations/acme/projects", "--input", "body.json"}, true, 1,
       "failed to read --input file \"body.json\": %r"},
      {"profile file", "config/profiles/default.kdn", MiB, "1 MiB", {"profile", "profiles", "list"}, false, 1,
       "Can't read %p: %r."},
      {"active-profile record", "config/active_profile.kdn", MiB, "1 MiB", {"profile", "profiles", "list"}, false, 1,
       "failed to read active profile: "},  // with the reason, checked below
      {"credentials file", "home/.vorlent.d/credentials.vlrc.json", MiB, "1 MiB", {"api", "/organizations"}, false,
       1, "%p: %r"},
      // An unreadable device identifier is replaced for the run.
      {"device_id", "config/device_id", MiB, "1 MiB", {"profile", "profiles", "list"}, false, 0, "default"},
  };
  for (const auto& c : cases) {
    for (Plant kind : {Plant::Fifo, Plant::LinkToDevZero, Plant::Oversize}) {
      SCOPED_TRACE(c.name + ", " + plantName(kind));
      Draxl d;
      UseStandin(d, *s);
      if (!c.withToken) d.UnsetEnv("DRAXL_TOKEN");
      TempDir work;
      d.SetCwd(work.path());
      WriteFile(work.path() / "b.vl", cloudBlock("acme", "web-prod"));
      // The first run makes the configuration directory and its files.
      ASSERT_EQ(d.Run({"profile", "profiles", "list"}).status, 0);
      fs::path path;
      if (c.where.starts_with("work/")) path = work.path() / c.where.substr(5);
      else if (c.where.starts_with("home/")) path = d.Home() / c.where.substr(5);
      else path = d.ConfigDir() / c.where.substr(7);
      plant(kind, path, c.limit);

      auto start = std::chrono::steady_clock::now();
      auto r = d.Run(c.args, "", kQuick);
      auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(r.timed_out);
      EXPECT_LT(took, std::chrono::seconds(10));
      EXPECT_EQ(r.status, c.status) << r.err;
      std::string want = c.want;
      if (auto at = want.find("%p"); at != std::string::npos) want.replace(at, 2, path.string());
      if (auto at = want.find("%r"); at != std::string::npos) want.replace(at, 2, reason(kind, c.limitText));
      EXPECT_TRUE(has(c.status == 0 ? r.out : r.err, want)) << "want: " << want << "\nout: " << r.out << "\nerr: " << r.err;
      if (c.status == 1) EXPECT_TRUE(has(r.err, reason(kind, c.limitText))) << r.err;
    }
  }
}

// Standard input stays a source of request bodies.
TEST(LocalFiles, StandardInputIsStillARequestBody) {
  auto [s, d] = StandinSetup();
  auto r = d.Run({"api", "/organizations/acme/projects", "--input", "-", "--dry-run"},
                 R"({"data":{"type":"projects","attributes":{"name":"from-stdin"}}})", kQuick);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out + r.err, "from-stdin")) << r.out << r.err;
}

}  // namespace
}  // namespace draxl::testing
