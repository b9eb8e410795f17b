// The `run` command group: `status` diagnoses a run, `start` queues one,
// the hidden `status-sample` shows a report with every kind of failure.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/jsonenc/jsonenc.h"
#include "pkg/cmd/invocation.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdRunStatus(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdRunStart(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdRunStatusSample(cmd::Invocation& inv);

// What goes into a new run.
struct CreateOpts {
  bool DebuggingMode = false;
  std::string Message;
  bool AllowEmptyApply = false;
  bool PlanOnly = false;
};

// The run creation document: attributes "allow-empty-apply", "message",
// "plan-only" (and "debugging-mode" only when on), the workspace relationship.
jsonenc::Value buildRunsEnvelope(const std::string& workspaceID, const CreateOpts& opts);

// The organization for a command: the flag, else the profile's default,
// else the current directory's cloud block; may be empty.
std::string resolveOrganization(const cmd::Invocation& inv, const std::string& flag);

}  // namespace draxl::commands::run
