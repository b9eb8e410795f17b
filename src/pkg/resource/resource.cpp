/*
 * Keeps a fixed table of resource kinds, built on first use and kept for the life of the program,
 * and answers every lookup and name list from it. Find walks the table in its written order,
 * comparing lower-cased forms of each entry's name and then its aliases, so the first entry that
 * matches wins. ByName wraps Find with a copy. Names, CompletionNames and CreatableNames gather
 * names and aliases from the same table and return them sorted, the last keeping only entries that
 * have a create path.
 */
#include "pkg/resource/resource.h"

#include <algorithm>
#include <cctype>

namespace draxl::resource {
namespace {

// Each of these serves as both ListPath and CreatePath for kinds kept under an organization;
// "{organization_name}" stays a literal placeholder here.
const std::string kOrgWorkspaces = "/organizations/{organization_name}/workspaces";
const std::string kOrgProjects = "/organizations/{organization_name}/projects";
const std::string kOrgTeams = "/organizations/{organization_name}/teams";
const std::string kOrgVarsets = "/organizations/{organization_name}/varsets";
const std::string kOrgPolicySets = "/organizations/{organization_name}/policy-sets";
const std::string kOrgAgentPools = "/organizations/{organization_name}/agent-pools";

// A function-local static is initialised once, even with concurrent first calls, and never moves,
// so pointers returned by Find and the span from All stay valid. Each entry lists, in order: Name,
// Aliases, IDPrefix, GetPath, ListPath, CreatePath, Resolvable, DefaultFields, ExcludeFields. For
// example, organizations has no ID prefix and an empty CreatePath, so it can be listed but never
// shows up in CreatableNames.
const std::vector<ResourceType>& registry() {
  static const std::vector<ResourceType> r = {
      {"workspaces", {"ws", "workspace"}, "ws-", "/workspaces/{id}", kOrgWorkspaces, kOrgWorkspaces, true,
       {"name", "description", "project", "execution-mode", "locked", "resource-count"}, {"actions"}},
      {"runs", {"run"}, "run-", "/runs/{id}", "", "", false, {"message", "status", "is-destroy", "has-changes"}, {}},
      {"projects", {"prj", "project"}, "prj-", "/projects/{id}", kOrgProjects, kOrgProjects, true,
       {"name", "description", "organization-name"}, {}},
      {"teams", {"team"}, "team-", "/teams/{id}", kOrgTeams, kOrgTeams, true, {}, {}},
      {"varsets", {"varset", "variable-sets", "variable-set"}, "varset-", "/varsets/{id}", kOrgVarsets, kOrgVarsets,
       true, {"name", "description", "global", "priority"}, {}},
      {"organizations", {"org", "orgs", "organization"}, "", "/organizations/{id}", "/organizations", "", false,
       {"name", "email", "external-id", "access-beta-tools", "stacks-enabled"}, {"id"}},
      {"plans", {"plan"}, "plan-", "/plans/{id}", "", "", false, {"status", "has-changes", "generated-configuration"},
       {}},
      {"applies", {"apply"}, "apply-", "/applies/{id}", "", "", false, {"status", "status-timestamps", "log-read-url"},
       {}},
      {"state-versions", {"sv", "state-version"}, "sv-", "/state-versions/{id}", "", "", false,
       {"serial", "status", "resource-count", "size"}, {}},
      {"policy-sets", {"policy-set", "polset"}, "polset-", "/policy-sets/{id}", kOrgPolicySets, kOrgPolicySets, false,
       {"name", "kind", "global", "overridable"}, {}},
      {"vars", {"var", "variable", "variables"}, "var-", "/vars/{id}", "", "", false,
       {"key", "value", "category", "kdn", "sensitive"}, {}},
      {"agent-pools", {"apool", "agent-pool"}, "apool-", "/agent-pools/{id}", kOrgAgentPools, kOrgAgentPools, false,
       {"name", "organization-scoped", "agent-count"}, {}},
      {"configuration-versions", {"cv", "config-version", "configuration-version"}, "cv-",
       "/configuration-versions/{id}", "", "", false, {"status", "speculative", "provisional"}, {}},
      {"cost-estimates", {"cost-estimate", "ce"}, "ce-", "/cost-estimates/{id}", "", "", false,
       {"status", "delta-monthly-cost", "proposed-monthly-cost"}, {}},
      {"notification-configurations", {"notification-configuration", "nc"}, "nc-",
       "/notification-configurations/{id}", "", "", false, {"name", "destination-type", "enabled", "triggers"}, {}},
      {"organization-memberships", {"organization-membership", "org-membership"}, "ou-",
       "/organization-memberships/{id}", "/organizations/{organization_name}/organization-memberships", "", false,
       {"email", "status", "role"}, {}},
      {"plan-exports", {"plan-export"}, "pe-", "/plan-exports/{id}", "", "", false, {"status", "data-type", "url"},
       {}},
      {"policy-checks", {"policy-check"}, "polchk-", "/policy-checks/{id}", "", "", false,
       {"status", "scope", "actions", "permissions"}, {}},
      {"policy-evaluations", {"policy-evaluation"}, "", "", "", "", false, {"status", "result-count", "passed"}, {}},
      {"run-tasks", {"run-task"}, "task-", "/tasks/{id}", "", "", false, {"name", "url", "category", "enabled"}, {}},
      {"run-triggers", {"run-trigger"}, "rt-", "/run-triggers/{id}", "", "", false,
       {"name", "sourceable-name", "workspace-name"}, {}},
      {"state-version-outputs", {"state-version-output", "svo"}, "wsout-", "/state-version-outputs/{id}", "", "",
       false, {"name", "sensitive", "type"}, {"detailed-type"}},
      {"subscriptions", {"subscription"}, "sub-", "/subscriptions/{id}", "", "", false,
       {"status", "plan-name", "quantity"}, {}},
      {"task-stages", {"task-stage"}, "ts-", "", "", "", false, {"status", "stage", "task-result-count"}, {}},
      {"policies", {"policy"}, "pol-", "/policies/{id}", "", "", false, {}, {}},
      {"feature-sets", {"feature-set"}, "", "", "/organizations/{organization_name}/feature-sets", "", false, {}, {}},
      {"oauth-clients", {"oauth-client", "oc"}, "oc-", "/oauth-clients/{id}", "", "", false, {}, {}},
      {"oauth-tokens", {"oauth-token", "ot"}, "ot-", "/oauth-tokens/{id}", "", "", false, {}, {}},
      {"registry-providers", {"registry-provider"}, "prov-", "", "", "", false, {}, {}},
      {"gpg-keys", {"gpg-key"}, "gpg-", "", "", "", false, {}, {}},
      {"agents", {"agent"}, "agent-", "/agents/{id}", "", "", false, {}, {}},
  };
  return r;
}

// Each byte goes through unsigned char before tolower, because passing a negative char value to
// tolower is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Takes the vector by value, so a caller that moves its vector in has it sorted without a copy.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// The span views the static table directly, in registry order.
std::span<const ResourceType> All() { return registry(); }

// The query and every candidate are lower-cased on each call, so "WS" matches the alias "ws" of
// workspaces. If no name or alias matches, the result is nullptr.
const ResourceType* Find(std::string_view name) {
  std::string want = lower(name);
  for (const auto& rt : registry()) {
    if (lower(rt.Name) == want) return &rt;
    for (const auto& a : rt.Aliases) {
      if (lower(a) == want) return &rt;
    }
  }
  return nullptr;
}

// Copies the whole entry, aliases and field lists included; unknown names give nullopt.
std::optional<ResourceType> ByName(std::string_view name) {
  if (const ResourceType* rt = Find(name)) return *rt;
  return std::nullopt;
}

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const auto& rt : registry()) out.push_back(rt.Name);
  return sorted(std::move(out));
}

// Names and aliases go into one list sorted by byte order; duplicates are not removed and the
// original case is kept.
std::vector<std::string> CompletionNames() {
  std::vector<std::string> out;
  for (const auto& rt : registry()) {
    out.push_back(rt.Name);
    out.insert(out.end(), rt.Aliases.begin(), rt.Aliases.end());
  }
  return sorted(std::move(out));
}

// Only entries with a non-empty CreatePath count; in this table that is workspaces, projects,
// teams, varsets, policy-sets and agent-pools, along with their aliases.
std::vector<std::string> CreatableNames() {
  std::vector<std::string> out;
  for (const auto& rt : registry()) {
    if (rt.CreatePath.empty()) continue;
    out.push_back(rt.Name);
    out.insert(out.end(), rt.Aliases.begin(), rt.Aliases.end());
  }
  return sorted(std::move(out));
}

}  // namespace draxl::resource
