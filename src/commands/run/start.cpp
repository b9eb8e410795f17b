/*
 * Implements `run start`. The command's flags fill a shared CreateOpts and WaitOpts, and the
 * handler gathers them into StartOpts before calling runStart. runStart finds the workspace by ID
 * or by name, builds the creation document with buildRunsEnvelope, and posts it to the runs
 * endpoint. It then reads the new run's id from the answer and prints how to follow the run. With
 * --wait it also polls the run through waitForRun and prints the report from reportRun. A dry run
 * stops after the workspace lookup and creates nothing.
 */
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "commands/run/render.h"
#include "commands/run/run.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/client/resolve.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/heredoc/heredoc.h"

namespace draxl::commands::run {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

struct StartOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<profile::Profile> Profile;
  std::shared_ptr<format::Outputter> Output;  // only the report of --wait is written through it
  std::shared_ptr<client::Client> APIClient;
  std::string Workspace;
  bool DryRun = false;
  std::string Organization;
  WaitOpts Wait;
};

// The new run's id from the creation answer.
errors::Result<std::string> createdRunID(const std::string& body) {
  // Each step of the path is checked, so a body that is not JSON, or whose data.id is not a
  // string, ends in the error below; for example {"data":{"id":7}} fails because the id is a
  // number.
  if (auto doc = jsonenc::ParsePlain(body); doc && doc->is_object() && doc->contains("data") &&
                                             (*doc)["data"].is_object() && (*doc)["data"].contains("id") &&
                                             (*doc)["data"]["id"].is_string())
    return (*doc)["data"]["id"].get<std::string>();
  return errors::Fail(errors::New("the service answered without the new run's id"));
}

errors::Status runStart(const context::Context& ctx, const StartOpts& o, const CreateOpts& create) {
  apiclient::Workspace ws;
  // An argument starting with "ws-" is taken as an ID and fetched directly; anything else is a
  // name that the resolver looks up in the organization.
  if (o.Workspace.starts_with("ws-")) {
    auto w = o.APIClient->Api().GetWorkspace(ctx, o.Workspace);
    if (!w) return errors::Fail(w.error());
    ws = std::move(*w);
    // The ID exactly as given replaces whatever the fetched record holds.
    ws.ID = o.Workspace;
  } else {
    client::Resolver r(o.APIClient);
    auto w = r.Workspace(ctx, o.Organization, o.Workspace);
    if (!w) return errors::Fail(w.error());
    ws = std::move(*w);
  }
  // These values appear in terminal output and in an address, so control characters coming from
  // the service are removed first.
  std::string orgName = text::StripControls(ws.OrganizationName);
  std::string wsName = text::StripControls(ws.Name);
  std::string wsID = text::StripControls(ws.ID);

  auto cs = o.IO->GetColorScheme();
  // A dry run writes its notice to the error stream and returns before any request is sent, so
  // --wait has nothing to wait for.
  if (o.DryRun) {
    return o.IO->Err().Write(Sprintf("%s would create run for workspace ID %s\n", cs.DryRunLabel().str(), wsID));
  }

  // Encoded compactly (indent -1) and without HTML escaping, as the JSON:API body that the headers
  // below declare.
  auto body = jsonenc::Encode(buildRunsEnvelope(ws.ID, create), {.indent = -1, .escape_html = false});
  if (!body) return errors::Fail(Errorf("failed to start run: %w", body.error()));
  auto url = apiclient::ResolveURL("runs", o.APIClient->BaseURL());
  if (!url) return errors::Fail(Errorf("failed to start run: %w", url.error()));
  client::Request req;
  req.Method = "POST";
  req.Url = *url;
  req.Header.Set("Accept", "application/vnd.api+json");
  req.Header.Set("Content-Type", "application/vnd.api+json");
  req.Body = *body;
  auto resp = o.APIClient->Do(ctx, req);
  if (!resp) return errors::Fail(Errorf("failed to start run: %w", resp.error()));
  // Without the id there is nothing to show or to wait for, so a missing id is an error even when
  // the request itself went through.
  auto runID = createdRunID(resp->Body);
  if (!runID) return errors::Fail(Errorf("failed to start run: %w", runID.error()));
  // The cleaned id is used only for display; waitForRun and reportRun below are given the raw id.
  std::string id = text::StripControls(*runID);

  std::string host = text::StripControls(o.Profile ? o.Profile->GetHostname() : profile::kDefaultHostname);
  // Names from the service are data in this template, never template source.
  // Not wrapped: the command and the address must stay whole to be copied.
  auto f = heredoc::New(o.IO, {heredoc::WithNoWrap()});
  auto text = f.Docf(
      "\n%s %s created. You can monitor the status of the run using:\n\n{{ Bold %s }}\n\nor by visiting {{ Bold %s "
      "}}\n",
      heredoc::Literal(cs.SuccessIcon().str()), heredoc::Literal(id),
      heredoc::Quote(Sprintf("$ %s run status %s", "draxl", id)),
      heredoc::Quote(Sprintf("https://%s/app/%s/workspaces/%s/runs/%s", host, orgName, wsName, id)));
  if (!text) return errors::Fail(text.error());
  // The guidance goes to the unessential error stream, apart from the report that --wait writes
  // through Output.
  auto& w = o.IO->ErrUnessential();
  if (auto st = w.Write(*text + "\n"); !st) return st;
  if (auto st = w.Write("\n"); !st) return st;
  if (!o.Wait.Enabled) return {};
  // The workspace's auto-apply setting is already known here, so waitForRun need not read it again
  // to decide whether a confirmable plan has settled.
  if (auto st = waitForRun(ctx, o.Wait, *o.APIClient, o.IO, *runID, ws.AutoApply); !st) return st;
  // A run that needs attention makes reportRun return ErrUnderlyingError, and that becomes this
  // command's status.
  return reportRun(ctx, o.IO, *o.Output, *o.APIClient, *runID);
}

}  // namespace

// Builds data.attributes next to data.relationships.workspace.data, whose type is "workspaces".
// With default options the attributes are allow-empty-apply false, message "" and plan-only false.
// debugging-mode is added only when it is on, so an off value is never sent.
jsonenc::Value buildRunsEnvelope(const std::string& workspaceID, const CreateOpts& opts) {
  jsonenc::Value attrs = jsonenc::Value::object();
  attrs["allow-empty-apply"] = opts.AllowEmptyApply;
  attrs["message"] = opts.Message;
  attrs["plan-only"] = opts.PlanOnly;
  if (opts.DebuggingMode) attrs["debugging-mode"] = true;
  jsonenc::Value wsData = jsonenc::Value::object();
  wsData["id"] = workspaceID;
  wsData["type"] = "workspaces";
  jsonenc::Value ws = jsonenc::Value::object();
  ws["data"] = std::move(wsData);
  jsonenc::Value rels = jsonenc::Value::object();
  rels["workspace"] = std::move(ws);
  jsonenc::Value data = jsonenc::Value::object();
  data["attributes"] = std::move(attrs);
  data["relationships"] = std::move(rels);
  jsonenc::Value doc = jsonenc::Value::object();
  doc["data"] = std::move(data);
  return doc;
}

std::shared_ptr<cmd::Command> NewCmdRunStart(cmd::Invocation& inv) {
  // The flag targets are held in shared pointers that RunF captures, so they outlive this function
  // and still hold the parsed values when the command runs.
  auto org = std::make_shared<std::string>();
  auto create = std::make_shared<CreateOpts>();
  auto c = cmd::NewCommand("start", "Start a new run on a workspace.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl run start" }} command creates a new plan and apply run
      with the most recent configuration.
      {{ Bold "If auto-apply is enabled and no errors occur, the plan will be automatically applied." }}

      With {{ template "mdCodeOrBold" "--plan-only" }} it creates a speculative plan-only run
      that is never applied, regardless of the workspace's auto-apply setting.

      The workspace can be given as:

      {{ PreserveNewLines }}
      - A workspace ID ({{ template "mdCodeOrBold" "ws-abc123" }})
      - A workspace name (may require {{ template "mdCodeOrBold" "--organization" }})
      {{ PreserveNewLines }}
  )"));
  c->Args.Args = {{"WORKSPACE", "workspace ID, or workspace name"}};
  c->Flags.Local = {
      organizationFlag(org.get()),
      cmd::NewFlag("debugging-mode",
                   "Enables trace logging for this run by setting VL_LOG=trace in the vorlent environment for this "
                   "run.",
                   flagvalue::Bool(&create->DebuggingMode)).Boolean(),
      cmd::NewFlag("message", "A message to attach to the run", flagvalue::String(&create->Message)),
      cmd::NewFlag("allow-empty-apply",
                   "Allow the run to proceed even if the plan has no changes. Useful for applying a side effect such "
                   "as a vorlent upgrade when no other changes are present.",
                   flagvalue::Bool(&create->AllowEmptyApply)).Boolean(),
      cmd::NewFlag("plan-only",
                   "Create a speculative plan-only run that is never applied, regardless of the workspace's "
                   "auto-apply setting.",
                   flagvalue::Bool(&create->PlanOnly)).Boolean(),
  };
  auto wait = std::make_shared<WaitOpts>();
  addWaitFlags(*c, *wait);
  c->Examples = {
      {"Start a new run in a workspace by ID", Sprintf("$ %s run start ws-abc123", "draxl")},
      {"Start a new run in a workspace by name", Sprintf("$ %s run start my-workspace --organization my-org", "draxl")},
      {"Start a plan-only run that will not be applied", Sprintf("$ %s run start ws-abc123 --plan-only", "draxl")},
  };
  c->RunF = [&inv, org, create, wait](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    // The flags are checked before any client is made, so --timeout without --wait fails without
    // contacting the service.
    if (auto st = checkWaitFlags(*wait); !st) return st;
    StartOpts o;
    o.Wait = *wait;
    o.IO = inv.IO;
    o.Profile = inv.Profile;
    o.Output = inv.Output;
    // at throws if no argument was given.
    o.Workspace = args.at(0);
    o.Organization = cmd::ResolveOrganization(inv, *org);
    o.DryRun = inv.IsDryRun();
    auto client = inv.NewAPIClient();
    if (!client) return errors::Fail(Errorf("unable to create API client: %w", client.error()));
    o.APIClient = *client;
    // Runs under ShutdownCtx, which waitForRun checks so that it stops on cancellation.
    return runStart(inv.ShutdownCtx, o, *create);
  };
  return c;
}

}  // namespace draxl::commands::run
