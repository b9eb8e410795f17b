#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "pkg/cmd/invocation.h"
#include "pkg/execsession/execsession.h"
#include "pkg/skills/skills.h"

namespace draxl::commands::harness {

// Runs a child with the given environment and this process's streams;
// returns its exit code (128 + the signal number when a signal ended it).
using Runner = std::function<errors::Result<int>(const context::Context& ctx, const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env)>;

struct ExecOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  bool DryRun = false;
  std::vector<std::string> AllowDelete;
  std::vector<std::string> Argv;
  std::shared_ptr<execsession::Store> Store;
  std::int64_t PID = 0;
  Runner Run;
};

std::shared_ptr<cmd::Command> NewCmdHarness(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdContext(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdInstall(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdExec(cmd::Invocation& inv);

// The body of the embedded skill without its front matter.
errors::Result<std::string> skillBody();
errors::Status runExec(const context::Context& ctx, ExecOpts& opts);
// The real child runner.
errors::Result<int> runChild(const context::Context& ctx, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env);

}  // namespace draxl::commands::harness
