/*
 * Implements `variable import`, which copies variables from a .vlvars file and from named process
 * environment variables into a workspace or a variable set. The command handler fills ImportOpts
 * from the flags, the argument and the local cloud configuration, checks that a target can be
 * named, and then calls runVariableImport. That function gathers the variables and resolves the
 * target with resolveTarget, which creates a missing variable set unless this is a dry run. It
 * then lists the variables already there and creates or updates each one, matching by category and
 * key. Errors for sensitive variables pass through redactSecret, which masks their values.
 */
#include "commands/variable/variable.h"

#include <cstdlib>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/resolve.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/logging/logging.h"
#include "pkg/vorlent/vorlent.h"

namespace draxl::commands::variable {

using strfmt::Errorf;
using strfmt::Sprintf;

// runVariableImport tests for it with Is, to tell a dry run's missing set apart from other
// failures.
const errors::Error ErrVariableSetNotFound = errors::New("variable set not found");

namespace {

struct variableTarget {
  std::string Kind;  // "workspace" or "variable set"
  std::string ID;
  std::string Name;

  // Used in messages, as in: variable set "prod".
  std::string String() const { return Sprintf("%s %q", Kind, Name); }
};

// Replaces occurrences from left to right and resumes after the inserted text, so text that the
// replacement itself introduces is not replaced again. For example, replaceAll("aXa", "a", "<a>")
// gives "<a>X<a>". An empty from returns the string unchanged.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

errors::Result<variableTarget> resolveTarget(const context::Context& ctx, const ImportOpts& o) {
  auto& api = o.Client->Api();
  // A variable set name takes priority over the workspace. The search results are filtered for an
  // exact name match, and the first exact match wins.
  if (!o.VariableSetName.empty()) {
    variableTarget t{"variable set", "", o.VariableSetName};
    auto sets = api.SearchVariableSets(ctx, o.Organization, o.VariableSetName);
    if (!sets) return errors::Fail(sets.error());
    for (const auto& s : *sets) {
      if (s.Name == o.VariableSetName) {
        t.ID = s.ID;
        return t;
      }
    }
    // In a dry run a missing set is not created. The error wraps ErrVariableSetNotFound so that
    // the caller can print what would be created instead.
    if (o.DryRun)
      return errors::Fail(
          errors::WithText(Sprintf("variable set named %q was not found", o.VariableSetName), ErrVariableSetNotFound));
    // Outside a dry run a missing set is created, and its new ID becomes the target.
    auto id = api.CreateVariableSet(ctx, o.Organization, o.VariableSetName);
    if (!id)
      return errors::Fail(Errorf("variable set named %q could not be created: %w", o.VariableSetName, id.error()));
    t.ID = *id;
    return t;
  }
  auto ws = api.GetWorkspaceByName(ctx, o.Organization, o.Workspace);
  if (!ws) return errors::Fail(ws.error());
  return variableTarget{"workspace", ws->ID, o.Workspace};
}

}  // namespace

// Masks a sensitive value that appears in an error. For an API error it searches the message, the
// full text and each detail. If any of them holds the secret, it builds a new APIError with the
// same status code and every occurrence in the message and details replaced by <redacted>. Any
// other error is rewrapped with masked text. An empty secret returns the error as it is.
errors::Error redactSecret(const errors::Error& err, const std::string& secret) {
  if (secret.empty()) return err;
  static const std::string mask = "<redacted>";
  if (const auto* ae = err.As<apiclient::APIError>()) {
    bool shown = ae->Message.find(secret) != std::string::npos || err.Text().find(secret) != std::string::npos;
    for (const auto& d : ae->Details) shown = shown || d.find(secret) != std::string::npos;
    if (!shown) return err;
    std::vector<std::string> details;
    for (const auto& d : ae->Details) details.push_back(replaceAll(d, secret, mask));
    return errors::Make<apiclient::APIError>(ae->StatusCode, replaceAll(ae->Message, secret, mask), details);
  }
  if (err.Text().find(secret) == std::string::npos) return err;
  return errors::WithText(replaceAll(err.Text(), secret, mask), err);
}

errors::Status runVariableImport(const context::Context& ctx, ImportOpts& o) {
  auto logger = logging::FromContext(ctx);
  auto cs = o.IO->GetColorScheme();
  auto& errOut = o.IO->Err();
  // Every message goes to the error stream, and write failures are ignored.
  auto print = [&](const std::string& s) { (void)errOut.Write(s); };

  std::vector<vorlent::ImportedVariable> vars;
  // The file is optional; with -e alone, only environment variables are imported.
  if (!o.VLVarsFileToImport.empty()) {
    logger.Debug("parsing vlvars file", {"path", o.VLVarsFileToImport});
    auto parsed = vorlent::ParseVLVarsFile(o.VLVarsFileToImport);
    if (!parsed) return errors::Fail(Errorf("failed parsing vlvars file: %w", parsed.error()));
    vars = std::move(*parsed);
  }
  // A name given twice is the same variable; sending it twice would fail
  // half-way at the service.
  std::set<std::string> seenEnv;
  for (const auto& name : o.Env) {
    const char* v = std::getenv(name.c_str());
    // An unset variable fails the whole import before anything is sent, while a variable set to
    // the empty string is imported.
    if (!v) return errors::Fail(Errorf("environment variable %q is not set", name));
    if (!seenEnv.insert(name).second) continue;
    vars.push_back({name, v, "env", false, true});
  }
  // With neither a file nor any -e there is nothing to import, so the usage is shown.
  if (vars.empty()) return errors::Fail(cmd::ErrDisplayUsage);

  logger.Debug("resolving target",
               {"organization", o.Organization, "workspace", o.Workspace, "variable_set", o.VariableSetName});
  auto target = resolveTarget(ctx, o);
  if (!target) {
    // In a dry run a missing variable set is not an error. Every variable is listed as one that
    // would be created, since a new set holds none.
    if (o.DryRun && !o.VariableSetName.empty() && target.error().Is(ErrVariableSetNotFound)) {
      auto label = cs.DryRunLabel().str();
      print(Sprintf("%s would create variable set %q\n", label, o.VariableSetName));
      for (const auto& v : vars)
        print(Sprintf("%s would create %s variable %q in variable set %q\n", label, v.Category, v.Key,
                      o.VariableSetName));
      return {};
    }
    return errors::Fail(target.error());
  }

  logger.Debug("importing variables",
               {"count", static_cast<std::int64_t>(vars.size()), "target", target->String(), "overwrite", o.Overwrite});
  auto& api = o.Client->Api();
  bool isSet = target->Kind == "variable set";
  // Existing variables are listed once and indexed by (category, key), so the same key in two
  // categories gives two separate entries.
  auto existing = isSet ? api.ListVariableSetVariables(ctx, target->ID) : api.ListWorkspaceVariables(ctx, target->ID);
  if (!existing) return errors::Fail(existing.error());
  std::map<std::pair<std::string, std::string>, std::string> byCategoryKey;
  for (const auto& e : *existing) byCategoryKey.emplace(std::make_pair(e.Category, e.Key), e.ID);

  // Without --overwrite, any clash stops the import before anything changes, and every clash is
  // named at once, as in "A (env), B (env)".
  if (!o.Overwrite) {
    std::string dups;
    for (const auto& v : vars)
      if (byCategoryKey.contains({v.Category, v.Key})) dups += (dups.empty() ? "" : ", ") + Sprintf("%s (%s)", v.Key, v.Category);
    if (!dups.empty())
      return errors::Fail(Errorf("variables already exist; rerun with --overwrite to update: %s", dups));
  }

  int created = 0, updated = 0;
  auto label = cs.DryRunLabel().str();
  for (const auto& v : vars) {
    auto doc = client::NewVar(v.Key, v.Value, v.Category, v.KDN, v.Sensitive);
    // The lookup decides between an update, which uses the existing variable's ID, and a create.
    auto it = byCategoryKey.find({v.Category, v.Key});
    errors::Status st;
    if (it != byCategoryKey.end()) {
      ++updated;
      if (o.DryRun) {
        print(Sprintf("%s would update %s variable %q in %s\n", label, v.Category, v.Key, target->String()));
        continue;
      }
      st = isSet ? api.UpdateVariableSetVariable(ctx, target->ID, it->second, doc)
                 : api.UpdateWorkspaceVariable(ctx, target->ID, it->second, doc);
    } else {
      ++created;
      if (o.DryRun) {
        print(Sprintf("%s would create %s variable %q in %s\n", label, v.Category, v.Key, target->String()));
        continue;
      }
      st = isSet ? api.CreateVariableSetVariable(ctx, target->ID, doc) : api.CreateWorkspaceVariable(ctx, target->ID, doc);
    }
    // The loop stops at the first failure, so the variables before it stay created or updated.
    // Only sensitive values are redacted from the error.
    if (!st) return errors::Fail(v.Sensitive ? redactSecret(st.error(), v.Value) : st.error());
  }
  // The count covers every variable given, which equals created plus updated once every request
  // has succeeded.
  if (!o.DryRun)
    print(Sprintf("%s imported %d variables into %s (%d created, %d updated)\n", cs.SuccessIcon().str(),
                  static_cast<int>(vars.size()), target->String(), created, updated));
  return {};
}

std::shared_ptr<cmd::Command> NewCmdVariable(cmd::Invocation& inv) {
  return cmd::NewGroup(
      "variable", "Manage variables in workspaces or variable sets.",
      cmdutil::LongHelp(inv, R"(
          The {{ Bold "draxl variable" }} command group lets you manage Vorlent or environment variables
          belonging to Workspaces or Variable Sets.
      )"),
      {NewCmdVariableImport(inv)});
}

std::shared_ptr<cmd::Command> NewCmdVariableImport(cmd::Invocation& inv) {
  // ImportOpts is shared with RunF, so the flag values parsed into it are there when the command
  // runs.
  auto o = std::make_shared<ImportOpts>();
  auto c = cmd::NewCommand(
      "import", "Import variables from .vlvars or current env into workspaces or variable sets.",
      cmdutil::LongHelp(inv, R"(
          The {{ Bold "draxl variable import" }} command lets you import Vorlent variables from .vlvars files
          or environment variables from the draxl process environment into Workspaces or Variable Sets.
      )"));
  c->Args.Args = {{"VLVARS_FILE", "The .vlvars file to import variables from", true}};

  c->Flags.Local = {
      cmd::NewFlag("env", "Environment variable to import", flagvalue::StringSlice(&o->Env))
          .Shorthand("e").Repeatable(),
      cmd::NewFlag("variable-set-name", "Target Variable Set by name (defaults to workspace if not set)",
                   flagvalue::String(&o->VariableSetName)),
      cmd::NewFlag("organization", "Organization name (defaults to config or vorlent cloud config context)",
                   flagvalue::String(&o->Organization)),
      cmd::NewFlag("workspace", "Workspace name override (defaults to vorlent cloud config context)",
                   flagvalue::String(&o->Workspace)),
      cmd::NewFlag("overwrite", "Update matching existing variables instead of erroring",
                   flagvalue::Bool(&o->Overwrite)).Boolean(),
  };
  c->Examples = {
      {"Import vorlent variables from a .vlvars file into the current workspace",
       "$ draxl variable import variables.vlvars"},
      {"Import environment variables from the draxl process into a variable set",
       "$ draxl variable import -e AWS_ACCESS_KEY_ID -e AWS_SECRET_ACCESS_KEY --variable-set-name my-variable-set"},
  };

  cmd::Invocation* invp = &inv;
  c->RunF = [o, invp](cmd::Command& self, const std::vector<std::string>& args) -> errors::Status {
    auto& inv = *invp;
    // At most one file may be given; more than one shows the usage.
    if (args.size() > 1) return errors::Fail(cmd::ErrDisplayUsage);
    if (args.size() == 1) o->VLVarsFileToImport = args[0];
    // Without a cloud block the checks below say what is missing.
    o->Organization = cmd::ResolveOrganization(inv, o->Organization);
    // A --workspace flag takes precedence, and the local cloud configuration is read only when it
    // is empty.
    if (o->Workspace.empty())
      if (auto cloud = cmd::FindLocalCloud()) o->Workspace = cloud->Workspace;
    // A variable set target needs only an organization, while a workspace target needs both an
    // organization and a workspace.
    if (!o->VariableSetName.empty()) {
      if (o->Organization.empty())
        return errors::Fail(errors::New(
            "--organization or profile default organization is required when targeting a variable set and no "
            "vorlent cloud configuration was found"));
    } else if (o->Organization.empty() || o->Workspace.empty()) {
      return errors::Fail(errors::New(
          "could not resolve target workspace; set --organization and --workspace or run inside a repository with "
          "vorlent cloud configuration"));
    }
    // The client is made only after the target checks pass, so a missing organization fails before
    // any client exists.
    auto client = inv.NewAPIClient();
    if (!client) return errors::Fail(Errorf("unable to create API client: %w", client.error()));
    o->Client = *client;
    o->IO = self.getIO();
    o->DryRun = inv.IsDryRun();
    return runVariableImport(inv.ShutdownCtx, *o);
  };
  return c;
}

}  // namespace draxl::commands::variable
