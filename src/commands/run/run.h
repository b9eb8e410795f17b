// The `run` command group: `status` diagnoses a run, `start` queues one,
// the hidden `status-sample` shows a report with every kind of failure.
#pragma once

#include <chrono>
#include <cstddef>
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

// --organization of the run commands.
std::shared_ptr<cmd::Flag> organizationFlag(std::string* target);

// --wait and --timeout of `run status` and `run start`.
struct WaitOpts {
  bool Enabled = false;
  std::optional<std::chrono::milliseconds> Timeout;  // none: no limit
};

// Adds --wait and --timeout to the command.
void addWaitFlags(cmd::Command& c, WaitOpts& w);
// --timeout needs --wait and a positive duration.
errors::Status checkWaitFlags(const WaitOpts& w);

// Whether a run in `status` will not move on by itself: it finished, or it
// waits for someone's decision. A plan waiting for confirmation counts only
// when the run is not applied without one (`autoApply`). An unknown status
// counts too: nothing says it will change.
bool runSettled(const std::string& status, bool autoApply);

// Polls the run until it settles (see runSettled), telling the person at
// the terminal how it goes (one line kept up to date) or, elsewhere, each
// state it reaches (one line on the unessential stream). `autoApply` is the
// run's workspace's setting when the caller knows it; otherwise it is read.
errors::Status waitForRun(const context::Context& ctx, const WaitOpts& o, client::Client& c,
                          const std::shared_ptr<iostreams::IOStreams>& io, const std::string& runID,
                          std::optional<bool> autoApply);

// The `run status` report of the run, with the exit status it gives:
// ErrUnderlyingError for a run that needs attention.
errors::Status reportRun(const context::Context& ctx, const std::shared_ptr<iostreams::IOStreams>& io,
                         format::Outputter& out, client::Client& c, const std::string& runID);

// "512 B", "12.3 KiB", "4.0 MiB".
std::string byteCount(std::size_t n);

}  // namespace draxl::commands::run
