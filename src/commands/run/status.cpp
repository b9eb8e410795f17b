/*
 * Implements `run status` and the hidden `run status-sample`. runStatus turns the argument into a
 * run ID, asking the resolver for a workspace's current run when needed. It waits for the run to
 * settle when --wait is given, then hands off to reportRun. reportRun fetches a RunSummary while
 * showing log download progress, and displays it through the Outputter with a summaryDisplayer.
 * The command fails with ErrUnderlyingError when the run's status needs attention. status-sample
 * displays the built-in sample summary without contacting the service.
 */
#include <memory>

#include "commands/cmdutil/cmdutil.h"
#include "commands/run/render.h"
#include "commands/run/run.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/resolve.h"
#include "pkg/client/runsummary.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/iostreams/progress.h"

namespace draxl::commands::run {

using strfmt::Errorf;

namespace {

struct StatusOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<format::Outputter> Output;
  std::shared_ptr<client::Client> Client;
  std::string Organization;
  std::string ID;
  WaitOpts Wait;
};

// Statuses that need someone's attention: the command then ends with 6.
bool needsAttention(const std::string& status) {
  // Only these three statuses count; a run in any other status, including one still in progress,
  // reports with success.
  return status == "errored" || status == "policy_override" || status == "policy_soft_failed";
}

errors::Status runStatus(const context::Context& ctx, const StatusOpts& o) {
  // Only a "run-" prefix marks a run; anything else is a workspace whose current run is looked up.
  // A name without "ws-" needs an organization, so "my-ws" with no organization fails before any
  // request is made.
  std::string kind = o.ID.starts_with("run-") ? "runs" : "workspaces";
  if (kind == "workspaces" && !o.ID.starts_with("ws-") && o.Organization.empty())
    return errors::Fail(errors::New("--organization is required when specifying a workspace name"));
  client::Resolver r(o.Client);
  auto runID = r.RunOrCurrentRun(ctx, o.Organization, kind, o.ID);
  if (!runID) return errors::Fail(runID.error());
  if (o.Wait.Enabled) {
    // autoApply is unknown here, so waitForRun reads the workspace's setting itself.
    if (auto st = waitForRun(ctx, o.Wait, *o.Client, o.IO, *runID, std::nullopt); !st) return st;
  }
  return reportRun(ctx, o.IO, *o.Output, *o.Client, *runID);
}

}  // namespace

errors::Status reportRun(const context::Context& ctx, const std::shared_ptr<iostreams::IOStreams>& io,
                         format::Outputter& out, client::Client& c, const std::string& runID) {
  iostreams::Progress progress(io);
  client::SummaryOptions so;
  // The total is shown only when it is known and not smaller than what has arrived. For example,
  // 1536 received of 4194304 gives "Downloading the log: 1.5 KiB of 4.0 MiB", while a total of 0
  // or -1 gives just "1.5 KiB".
  so.OnLogProgress = [&progress](std::size_t received, std::int64_t total) {
    std::string text = "Downloading the log: " + byteCount(received);
    if (total > 0 && static_cast<std::uint64_t>(total) >= received)
      text += " of " + byteCount(static_cast<std::size_t>(total));
    progress.Update(text);
  };
  auto summary = client::NewRunSummary(ctx, c, runID, so);
  // The progress display is ended before either the error or the report is written.
  progress.Done();
  if (!summary) return errors::Fail(summary.error());
  // The status is read here because the summary is moved into the displayer on the next line.
  bool attention = needsAttention(summary->Status);
  summaryDisplayer d(std::move(*summary), io);
  if (auto st = out.Display(d); !st) return st;
  // The report is displayed first, so a run that needs attention still prints its diagnostics
  // before the failing status is returned.
  if (attention) return errors::Fail(cmd::ErrUnderlyingError);
  return {};
}

std::shared_ptr<cmd::Command> NewCmdRunStatus(cmd::Invocation& inv) {
  auto org = std::make_shared<std::string>();
  auto c = cmd::NewCommand(
      "status", "Show the status of a run, printing diagnostics if it failed.",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl run status" }} command inspects an Zarn Vorlent run
          and prints its current status. If the run has errored, it renders all failures,
          in the following order: vorlent diagnostics, policy failures, and run task failures.

          {{ PreserveNewLines }}
          - A run ID ({{ template "mdCodeOrBold" "run-..." }})
          - A workspace ID ({{ template "mdCodeOrBold" "ws-..." }}) to get the latest run
          - A workspace name to get the latest run (may require {{ template "mdCodeOrBold" "--organization" }})
          {{ PreserveNewLines }}
      )"));
  c->Args.Args = {{"ID", "Run ID, workspace ID, or workspace name"}};
  auto wait = std::make_shared<WaitOpts>();
  c->Flags.Local = {organizationFlag(org.get())};
  addWaitFlags(*c, *wait);
  c->Examples = {
      {"Check status of a run by ID", strfmt::Sprintf("$ %s run status run-abc123", "draxl")},
      {"Check the latest run in a workspace by name",
       strfmt::Sprintf("$ %s run status my-workspace --organization my-org", "draxl")},
  };
  c->RunF = [&inv, org, wait](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    if (auto st = checkWaitFlags(*wait); !st) return st;
    StatusOpts o;
    o.IO = inv.IO;
    o.Output = inv.Output;
    o.Organization = cmd::ResolveOrganization(inv, *org);
    o.ID = args.at(0);
    o.Wait = *wait;
    auto client = inv.NewAPIClient();
    if (!client) return errors::Fail(Errorf("unable to create API client: %w", client.error()));
    o.Client = *client;
    return runStatus(inv.ShutdownCtx, o);
  };
  return c;
}

std::shared_ptr<cmd::Command> NewCmdRunStatusSample(cmd::Invocation& inv) {
  auto c = cmd::NewCommand(
      "status-sample", "Display a sample run status with all failure types.",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl run status-sample" }} command displays a sample run status
          with all failure types.
      )"));
  // Hidden, and needs no login, since it only renders sampleRunSummary and takes no arguments.
  c->Hidden = true;
  c->NoAuthRequired = true;
  c->Args.Validate = cmd::NoArgs;
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    summaryDisplayer d(sampleRunSummary(), inv.IO);
    return inv.Output->Display(d);
  };
  return c;
}

}  // namespace draxl::commands::run
