// Deletes from inside `harness exec` against the stand-in: the session
// grants exactly the classes given, and only while the child runs.
#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "standin_helper.h"

namespace draxl::testing {
namespace {

int deletes(const standin::Server& s) {
  int n = 0;
  for (const auto& r : s.Requests()) n += r.method == "DELETE";
  return n;
}

TEST(HarnessDeletes, GrantedClassesOnlyAndOnlyWhileTheChildRuns) {
  auto [s, d] = StandinSetup();
  const std::string draxl = Draxl::BinaryPath();
  // The child deletes a workspace (granted), then a project (not granted),
  // and leaves its session token behind for the check after it ended.
  const std::string script = "\"$1\" api /workspaces/ws-webstaging -X DELETE --quiet; echo ws=$?;"
                             "\"$1\" api /projects/prj-platform -X DELETE; echo prj=$?;"
                             "echo \"token=$DRAXL_EXEC_SESSION\"";
  auto r = d.Run({"harness", "exec", "--allow-delete=workspaces", "--", "sh", "-c", script, "sh", draxl});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ws=0\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("prj=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("draxl harness exec --allow-delete=projects -- <command>"), std::string::npos) << r.err;
  EXPECT_EQ(s->RequestsTo("/api/v2/workspaces/ws-webstaging").back().method, "DELETE");
  EXPECT_EQ(deletes(*s), 1);

  auto at = r.out.find("token=");
  ASSERT_NE(at, std::string::npos);
  std::string token = r.out.substr(at + 6, r.out.find('\n', at) - at - 6);
  ASSERT_FALSE(token.empty());
  d.SetEnv("DRAXL_EXEC_SESSION", token);
  auto after = d.Run({"api", "/workspaces/ws-webprod", "-X", "DELETE"});
  EXPECT_EQ(after.status, 1) << after.err;
  EXPECT_NE(after.err.find("refusing to DELETE /workspaces/ws-webprod in non-interactive mode"), std::string::npos)
      << after.err;
  EXPECT_EQ(deletes(*s), 1);
}

}  // namespace
}  // namespace draxl::testing
