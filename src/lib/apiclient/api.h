// Typed calls of the service end points the task commands use. Only the
// members the program reads are decoded; enumerated values outside their
// known lists are read as empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/apiclient/http.h"

namespace draxl::apiclient {

// API only holds a reference to it, so a declaration is enough here.
class CoreClient;

struct Run {
  std::string ID;
  std::string Status;   // empty when absent or unknown
  std::string ApplyID;  // relationships.apply.data.id
  std::string WorkspaceID;  // relationships.workspace.data.id
};

// Status is one of the plan statuses GetRunPlan lists, or empty.
struct Plan {
  std::string ID;
  std::string Status;
  std::string LogReadURL;
};

struct Apply {
  std::string ID;
  std::string LogReadURL;
};

// Status is filtered to a known list by ListRunPolicyChecks; Scope is the server's text as sent.
struct PolicyCheck {
  std::string ID;
  std::string Status;
  std::string Scope;
};

// Built by ListRunTaskStages. The two id lists hold one entry per related item in response order,
// with an empty entry where an item had no id.
struct TaskStage {
  std::string ID;
  std::string Stage;
  std::string Status;
  std::vector<std::string> PolicyEvaluationIDs;
  std::vector<std::string> TaskResultIDs;
};

struct PolicyEvaluation {
  std::string ID;
  std::string PolicyKind;  // "gavelock", "opa" or empty
};

struct PolicyOutcome {
  std::string PolicyName;
  std::string EnforcementLevel;
  std::string Status;
  std::string Description;
  std::vector<std::string> Output;  // the string elements of "output"
};

// HasAttributes is false when the item's attributes was not an object; every other member is then
// empty.
struct PolicySetOutcome {
  bool HasAttributes = false;
  std::string PolicySetName;
  std::string Error;
  std::vector<PolicyOutcome> Outcomes;
};

// Filled by GetTaskResult. When HasAttributes is false, attributes was missing or not an object,
// and every field except ID is empty.
struct TaskResult {
  bool HasAttributes = false;
  std::string ID;
  std::string TaskName;
  std::string Status;
  std::string Message;
  std::string URL;
  std::string WorkspaceTaskEnforcementLevel;
  std::string Stage;
};

// GetWorkspace and GetWorkspaceByName both return this and decode it the same way.
struct Workspace {
  std::string ID;
  // Taken from attributes.name.
  std::string Name;
  std::string CurrentRunID;      // empty when the relationship has no data
  std::string OrganizationName;  // relationships.organization.data.id
  std::optional<bool> AutoApply;  // attributes.auto-apply, when a boolean
};

// An item of a list read by name (projects, teams, variable sets).
struct NamedResource {
  std::string ID;
  std::string Name;
};

struct AccountDetails {
  std::string Username;
  std::string AuthenticatedResourceType;  // relationships.authenticated-resource.data.type
  std::string AuthTokenLink;              // links["auth-token"]
};

// Only id, key and category are decoded; values and other attributes are not read.
struct Variable {
  std::string ID;
  std::string Key;
  std::string Category;  // "vorlent", "env", "vorlent-cloud", "policy-set" or empty
};

// Input to CreateRun. Every field is sent except DebuggingMode, which is sent only when it holds a
// value.
struct RunCreate {
  std::string WorkspaceID;
  std::string Message;
  bool AllowEmptyApply = false;
  bool PlanOnly = false;
  std::optional<bool> DebuggingMode;
};

// Holds only a reference to the core client, which must outlive this object. No other state is
// kept, so each call is independent of the ones before it.
class API {
 public:
  explicit API(CoreClient& c) : c_(c) {}

  errors::Result<Run> GetRun(const context::Context& ctx, const std::string& runID);
  errors::Result<Plan> GetRunPlan(const context::Context& ctx, const std::string& runID);
  errors::Result<std::vector<PolicyCheck>> ListRunPolicyChecks(const context::Context& ctx, const std::string& runID);
  // Returns the body text rather than a decoded document.
  errors::Result<std::string> GetPolicyCheckOutput(const context::Context& ctx, const std::string& id);
  errors::Result<std::vector<TaskStage>> ListRunTaskStages(const context::Context& ctx, const std::string& runID);
  errors::Result<PolicyEvaluation> GetPolicyEvaluation(const context::Context& ctx, const std::string& id);
  errors::Result<std::vector<PolicySetOutcome>> ListPolicySetOutcomes(const context::Context& ctx,
                                                                      const std::string& policyEvaluationID);
  errors::Result<TaskResult> GetTaskResult(const context::Context& ctx, const std::string& id);
  errors::Result<Apply> GetApply(const context::Context& ctx, const std::string& id);

  errors::Result<Workspace> GetWorkspace(const context::Context& ctx, const std::string& workspaceID);
  errors::Result<Workspace> GetWorkspaceByName(const context::Context& ctx, const std::string& organization,
                                               const std::string& name);
  errors::Result<std::vector<NamedResource>> ListProjectsByName(const context::Context& ctx,
                                                                const std::string& organization,
                                                                const std::string& name);
  errors::Result<std::vector<NamedResource>> ListTeamsByName(const context::Context& ctx,
                                                             const std::string& organization,
                                                             const std::string& name);
  errors::Result<std::vector<NamedResource>> SearchVariableSets(const context::Context& ctx,
                                                                const std::string& organization,
                                                                const std::string& q);
  // Returns the new variable set's id.
  errors::Result<std::string> CreateVariableSet(const context::Context& ctx, const std::string& organization,
                                                const std::string& name);
  // Returns the new run's id.
  errors::Result<std::string> CreateRun(const context::Context& ctx, const RunCreate& run);

  errors::Result<AccountDetails> GetAccountDetails(const context::Context& ctx);

  errors::Result<std::vector<Variable>> ListWorkspaceVariables(const context::Context& ctx,
                                                               const std::string& workspaceID);
  errors::Status CreateWorkspaceVariable(const context::Context& ctx, const std::string& workspaceID,
                                         const nlohmann::json& doc);
  errors::Status UpdateWorkspaceVariable(const context::Context& ctx, const std::string& workspaceID,
                                         const std::string& id, const nlohmann::json& doc);
  errors::Result<std::vector<Variable>> ListVariableSetVariables(const context::Context& ctx,
                                                                 const std::string& varsetID);
  errors::Status CreateVariableSetVariable(const context::Context& ctx, const std::string& varsetID,
                                           const nlohmann::json& doc);
  errors::Status UpdateVariableSetVariable(const context::Context& ctx, const std::string& varsetID,
                                           const std::string& id, const nlohmann::json& doc);

  // The general form the calls above are built on: segments are escaped one
  // by one under the base path; the response body is returned.
  errors::Result<std::string> Call(const context::Context& ctx, const std::string& method,
                                   const std::vector<std::string>& segments,
                                   const std::vector<std::pair<std::string, std::string>>& query,
                                   const nlohmann::json* body, const std::string& accept = "application/vnd.api+json");

 private:
  // Call plus parsing: an empty body gives a null document, and a body that is not JSON gives an
  // error.
  errors::Result<nlohmann::json> callJSON(const context::Context& ctx, const std::string& method,
                                          const std::vector<std::string>& segments,
                                          const std::vector<std::pair<std::string, std::string>>& query = {},
                                          const nlohmann::json* body = nullptr);
  // Non-owning reference, set once in the constructor.
  CoreClient& c_;
};

}  // namespace draxl::apiclient
