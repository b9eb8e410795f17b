/*
 * Turns typed requests into calls on the core client and decodes the JSON:API answers into the
 * plain structs of api.h. Every public method goes through Call, which checks and escapes path
 * segments under the base URL, sets the Accept and Content-Type headers and returns the raw body.
 * callJSON parses that body, and the anonymous-namespace helpers read members from the parsed
 * document. The helpers never fail: a missing member, a wrong type or an unlisted enumerated value
 * becomes an empty string, an empty list or an unset optional. Errors come only from the path
 * check, the transport and JSON parsing.
 */
#include "lib/apiclient/api.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/apiclient/core.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::apiclient {

using nlohmann::json;
using strfmt::Errorf;

namespace {

// Returns the member under key, or a shared static null when o is not an object or lacks the key.
// The fallback is itself a json value, so lookups such as member(member(x, "a"), "b") can be
// chained through any number of missing levels without checks.
const json& member(const json& o, const char* key) {
  static const json null;
  if (!o.is_object()) return null;
  auto it = o.find(key);
  return it == o.end() ? null : *it;
}

// Only a string member gives its value. A number, boolean, object, null or absent member all give
// an empty string, so {"id": 7} yields "".
std::string str(const json& o, const char* key) {
  const json& v = member(o, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Keeps the string only when it equals one of the known values, compared exactly and
// case-sensitively. {"status": "applied"} gives "applied" when "applied" is listed, while an
// unlisted "archived" or a non-string gives "".
std::string oneOf(const json& o, const char* key, std::initializer_list<const char*> known) {
  std::string v = str(o, key);
  for (const char* k : known)
    if (v == k) return v;
  return "";
}

const json& attrs(const json& res) { return member(res, "attributes"); }

// Reads relationships.<rel>.data.id of a resource. A relationship whose data is null or an array
// gives an empty string.
std::string relID(const json& res, const char* rel) {
  return str(member(member(member(res, "relationships"), rel), "data"), "id");
}

// Collects the id of each element when relationships.<rel>.data is an array. An element without a
// string id still adds an empty entry, so the result has one entry per element.
std::vector<std::string> relIDs(const json& res, const char* rel) {
  std::vector<std::string> out;
  const json& d = member(member(member(res, "relationships"), rel), "data");
  if (d.is_array())
    for (const auto& item : d) out.push_back(str(item, "id"));
  return out;
}

const json& data(const json& doc) { return member(doc, "data"); }

// Copies each element of a top-level data array. A single-object data, null or a missing data
// member gives an empty vector.
std::vector<json> items(const json& doc) {
  std::vector<json> out;
  const json& d = data(doc);
  if (d.is_array())
    for (const auto& i : d) out.push_back(i);
  return out;
}

// Upper-cases the first character and lower-cases the rest, so "PATCH" becomes "Patch" and "get"
// becomes "Get"; an empty method gives an empty word.
std::string methodWord(const std::string& m) {
  std::string w;
  for (size_t i = 0; i < m.size(); ++i)
    w += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                  : std::tolower(static_cast<unsigned char>(m[i])));
  return w;
}

// The only category values variableList keeps; any other category is stored as empty.
const std::initializer_list<const char*> kVariableCategories = {"vorlent", "env", "vorlent-cloud", "policy-set"};

// Fills a Workspace from a single-resource document. AutoApply stays unset unless
// attributes.auto-apply is a real boolean, so a missing flag stays distinct from false.
Workspace workspaceOf(const json& doc) {
  const json& d = data(doc);
  Workspace w;
  w.ID = str(d, "id");
  w.Name = str(attrs(d), "name");
  w.CurrentRunID = relID(d, "current-run");
  w.OrganizationName = relID(d, "organization");
  if (const json& a = member(attrs(d), "auto-apply"); a.is_boolean()) w.AutoApply = a.get<bool>();
  return w;
}

// One entry per data item, in response order, with an empty id or name where either is absent.
std::vector<NamedResource> namedList(const json& doc) {
  std::vector<NamedResource> out;
  for (const auto& i : items(doc)) out.push_back({str(i, "id"), str(attrs(i), "name")});
  return out;
}

// Each item gives its id, attributes.key and the category filtered through kVariableCategories.
std::vector<Variable> variableList(const json& doc) {
  std::vector<Variable> out;
  for (const auto& i : items(doc))
    out.push_back({str(i, "id"), str(attrs(i), "key"), oneOf(attrs(i), "category", kVariableCategories)});
  return out;
}

}  // namespace

// Builds two forms of the path in step: raw holds the escaped segments and plain the unescaped
// ones, both starting from the base path with trailing slashes removed. For a base path "/api/v2/"
// and segments {"runs", "r-1"}, both become "/api/v2/runs/r-1" rather than "/api/v2//runs/r-1". A
// failing segment check returns before any request is sent.
errors::Result<std::string> API::Call(const context::Context& ctx, const std::string& method,
                                      const std::vector<std::string>& segments,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      const json* body, const std::string& accept) {
  URL u = c_.BaseURL();
  std::string raw = u.EscapedPath();
  while (raw.ends_with("/")) raw.pop_back();
  std::string plain = u.Path;
  while (plain.ends_with("/")) plain.pop_back();
  for (const auto& s : segments) {
    // A name such as ".." would take the request to another resource.
    if (auto st = CheckPathSegment(s); !st) return errors::Fail(st.error());
    raw += "/" + EscapePathSegment(s);
    plain += "/" + s;
  }
  u.Path = plain;
  u.RawPath = raw;
  std::string q;
  // Pairs are joined with "&" in the given order, with key and value escaped separately; an empty
  // list leaves the query empty.
  for (const auto& [k, v] : query) q += (q.empty() ? "" : "&") + EscapeQuery(k) + "=" + EscapeQuery(v);
  u.RawQuery = q;
  Request req;
  req.Method = method;
  req.Url = u;
  req.Ctx = ctx;
  req.Header.Set("Accept", accept);
  // Content-Type is set only when there is a body, so GET requests carry just Accept.
  if (body) {
    req.Body = body->dump();
    req.Header.Set("Content-Type", "application/vnd.api+json");
  }
  // The URL text is taken before req is moved into Send, so the error message can still name it.
  std::string url = u.String();
  auto resp = c_.Send(std::move(req));
  // Only a failure reported by Send is wrapped, with the capitalized verb and the full URL;
  // otherwise the body is returned as it came.
  if (!resp) return errors::Fail(errors::Make<URLError>(methodWord(method), url, resp.error()));
  return std::move(resp->Body);
}

// An empty body becomes a null document, which the decoders read as all-empty fields. A non-empty
// body that does not parse is wrapped with "failed to decode response".
errors::Result<json> API::callJSON(const context::Context& ctx, const std::string& method,
                                   const std::vector<std::string>& segments,
                                   const std::vector<std::pair<std::string, std::string>>& query, const json* body) {
  auto text = Call(ctx, method, segments, query, body);
  if (!text) return errors::Fail(text.error());
  if (text->empty()) return json();
  auto doc = jsonenc::ParsePlain(*text);
  if (!doc) return errors::Fail(strfmt::Errorf("failed to decode response: %w", doc.error()));
  return std::move(*doc);
}

// Status is kept only when it is in the listed set. ApplyID and WorkspaceID come from the apply
// and workspace relationships and are empty when those have no single data object.
errors::Result<Run> API::GetRun(const context::Context& ctx, const std::string& runID) {
  auto doc = callJSON(ctx, "GET", {"runs", runID});
  if (!doc) return errors::Fail(doc.error());
  const json& d = data(*doc);
  return Run{str(d, "id"),
             oneOf(attrs(d), "status",
                   {"pending", "fetching", "pre_plan_running", "queuing", "plan_queued", "planning", "policy_override",
                    "policy_soft_failed", "applied", "discarded", "errored", "canceled", "planned_and_finished",
                    "planned_and_saved", "fetching_completed", "pre_plan_completed", "planned", "post_plan_running",
                    "post_plan_completed", "cost_estimating", "cost_estimated", "policy_checking", "policy_checked",
                    "confirmed", "pre_apply_running", "pre_apply_completed", "queuing_apply", "apply_queued",
                    "applying", "post_apply_running", "post_apply_completed", "assessing", "assessed"}),
             relID(d, "apply"), relID(d, "workspace")};
}

// Plan statuses use their own list, separate from the run statuses; the log read URL is passed
// through unchecked.
errors::Result<Plan> API::GetRunPlan(const context::Context& ctx, const std::string& runID) {
  auto doc = callJSON(ctx, "GET", {"runs", runID, "plan"});
  if (!doc) return errors::Fail(doc.error());
  const json& d = data(*doc);
  return Plan{str(d, "id"),
              oneOf(attrs(d), "status",
                    {"pending", "managed_queued", "queued", "running", "errored", "canceled", "finished",
                     "unreachable"}),
              str(attrs(d), "log-read-url")};
}

// Only status is filtered against a list; scope is copied as the server sent it.
errors::Result<std::vector<PolicyCheck>> API::ListRunPolicyChecks(const context::Context& ctx,
                                                                  const std::string& runID) {
  auto doc = callJSON(ctx, "GET", {"runs", runID, "policy-checks"});
  if (!doc) return errors::Fail(doc.error());
  std::vector<PolicyCheck> out;
  for (const auto& i : items(*doc))
    out.push_back({str(i, "id"),
                   oneOf(attrs(i), "status",
                         {"pending", "queued", "passed", "soft_failed", "hard_failed", "overridden", "errored",
                          "canceled", "unreachable"}),
                   str(attrs(i), "scope")});
  return out;
}

// Returns the output text without JSON parsing; the Accept header offers octet-stream ahead of the
// JSON:API type.
errors::Result<std::string> API::GetPolicyCheckOutput(const context::Context& ctx, const std::string& id) {
  return Call(ctx, "GET", {"policy-checks", id, "output"}, {}, nullptr,
              "application/octet-stream, application/vnd.api+json");
}

// Stage is copied as given. The policy-evaluation and task-result ids keep response order and are
// the ids GetPolicyEvaluation and GetTaskResult take.
errors::Result<std::vector<TaskStage>> API::ListRunTaskStages(const context::Context& ctx, const std::string& runID) {
  auto doc = callJSON(ctx, "GET", {"runs", runID, "task-stages"});
  if (!doc) return errors::Fail(doc.error());
  std::vector<TaskStage> out;
  for (const auto& i : items(*doc))
    out.push_back({str(i, "id"), str(attrs(i), "stage"),
                   oneOf(attrs(i), "status",
                         {"pending", "running", "passed", "failed", "awaiting_override", "errored", "canceled",
                          "unreachable"}),
                   relIDs(i, "policy-evaluations"), relIDs(i, "task-results")});
  return out;
}

errors::Result<PolicyEvaluation> API::GetPolicyEvaluation(const context::Context& ctx, const std::string& id) {
  auto doc = callJSON(ctx, "GET", {"policy-evaluations", id});
  if (!doc) return errors::Fail(doc.error());
  const json& d = data(*doc);
  return PolicyEvaluation{str(d, "id"), oneOf(attrs(d), "policy-kind", {"gavelock", "opa"})};
}

// Each item gives one PolicySetOutcome even when its attributes are missing. HasAttributes records
// whether attributes was an object, so callers can tell that case from empty strings.
errors::Result<std::vector<PolicySetOutcome>> API::ListPolicySetOutcomes(const context::Context& ctx,
                                                                         const std::string& id) {
  auto doc = callJSON(ctx, "GET", {"policy-evaluations", id, "policy-set-outcomes"});
  if (!doc) return errors::Fail(doc.error());
  std::vector<PolicySetOutcome> out;
  for (const auto& i : items(*doc)) {
    PolicySetOutcome o;
    const json& a = attrs(i);
    o.HasAttributes = a.is_object();
    o.PolicySetName = str(a, "policy-set-name");
    o.Error = str(a, "error");
    const json& outcomes = member(a, "outcomes");
    if (outcomes.is_array()) {
      for (const auto& e : outcomes) {
        // Outcome members use underscore keys, unlike the hyphenated attribute names read
        // elsewhere.
        PolicyOutcome po{str(e, "policy_name"), str(e, "enforcement_level"), str(e, "status"),
                         str(e, "description"), {}};
        const json& lines = member(e, "output");
        // Non-string output lines are skipped rather than turned into empty strings.
        if (lines.is_array())
          for (const auto& l : lines)
            if (l.is_string()) po.Output.push_back(l.get<std::string>());
        o.Outcomes.push_back(std::move(po));
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

// HasAttributes tells a missing attributes object apart from one whose members are empty; only
// status is filtered against a list.
errors::Result<TaskResult> API::GetTaskResult(const context::Context& ctx, const std::string& id) {
  auto doc = callJSON(ctx, "GET", {"task-results", id});
  if (!doc) return errors::Fail(doc.error());
  const json& d = data(*doc);
  const json& a = attrs(d);
  TaskResult r;
  r.HasAttributes = a.is_object();
  r.ID = str(d, "id");
  r.TaskName = str(a, "task-name");
  r.Status = oneOf(a, "status", {"pending", "running", "passed", "failed", "errored", "canceled", "unreachable"});
  r.Message = str(a, "message");
  r.URL = str(a, "url");
  r.WorkspaceTaskEnforcementLevel = str(a, "workspace-task-enforcement-level");
  r.Stage = str(a, "stage");
  return r;
}

errors::Result<Apply> API::GetApply(const context::Context& ctx, const std::string& id) {
  auto doc = callJSON(ctx, "GET", {"applies", id});
  if (!doc) return errors::Fail(doc.error());
  return Apply{str(data(*doc), "id"), str(attrs(data(*doc)), "log-read-url")};
}

errors::Result<Workspace> API::GetWorkspace(const context::Context& ctx, const std::string& id) {
  auto doc = callJSON(ctx, "GET", {"workspaces", id});
  if (!doc) return errors::Fail(doc.error());
  return workspaceOf(*doc);
}

// Organization and name go in as path segments, so both must pass the segment check in Call.
errors::Result<Workspace> API::GetWorkspaceByName(const context::Context& ctx, const std::string& org,
                                                  const std::string& name) {
  auto doc = callJSON(ctx, "GET", {"organizations", org, "workspaces", name});
  if (!doc) return errors::Fail(doc.error());
  return workspaceOf(*doc);
}

// The name is sent as the filter[names] query value. Whatever the server matches is returned
// unfiltered, which may be several items or none.
errors::Result<std::vector<NamedResource>> API::ListProjectsByName(const context::Context& ctx,
                                                                   const std::string& org, const std::string& name) {
  auto doc = callJSON(ctx, "GET", {"organizations", org, "projects"}, {{"filter[names]", name}});
  if (!doc) return errors::Fail(doc.error());
  return namedList(*doc);
}

errors::Result<std::vector<NamedResource>> API::ListTeamsByName(const context::Context& ctx, const std::string& org,
                                                                const std::string& name) {
  auto doc = callJSON(ctx, "GET", {"organizations", org, "teams"}, {{"filter[names]", name}});
  if (!doc) return errors::Fail(doc.error());
  return namedList(*doc);
}

// Sends q as a search term; the results are not narrowed to an exact name here.
errors::Result<std::vector<NamedResource>> API::SearchVariableSets(const context::Context& ctx,
                                                                   const std::string& org, const std::string& q) {
  auto doc = callJSON(ctx, "GET", {"organizations", org, "varsets"}, {{"q", q}});
  if (!doc) return errors::Fail(doc.error());
  return namedList(*doc);
}

// The body carries only attributes.name. The new id is read from the response and is empty if the
// response lacks it.
errors::Result<std::string> API::CreateVariableSet(const context::Context& ctx, const std::string& org,
                                                   const std::string& name) {
  json body = {{"data", {{"attributes", {{"name", name}}}}}};
  auto doc = callJSON(ctx, "POST", {"organizations", org, "varsets"}, {}, &body);
  if (!doc) return errors::Fail(doc.error());
  return str(data(*doc), "id");
}

// debugging-mode is added only when DebuggingMode holds a value, so an unset option is left out of
// the request instead of being sent as false.
errors::Result<std::string> API::CreateRun(const context::Context& ctx, const RunCreate& run) {
  json a = {{"allow-empty-apply", run.AllowEmptyApply}, {"message", run.Message}, {"plan-only", run.PlanOnly}};
  if (run.DebuggingMode) a["debugging-mode"] = *run.DebuggingMode;
  json ws = {{"data", {{"id", run.WorkspaceID}, {"type", "workspaces"}}}};
  json res = {{"type", "runs"}, {"attributes", a}, {"relationships", {{"workspace", ws}}}};
  json body = {{"data", res}};
  auto doc = callJSON(ctx, "POST", {"runs"}, {}, &body);
  if (!doc) return errors::Fail(doc.error());
  return str(data(*doc), "id");
}

// The username comes from attributes, the resource type from
// relationships.authenticated-resource.data.type and the token link from links["auth-token"]; any
// missing one is empty.
errors::Result<AccountDetails> API::GetAccountDetails(const context::Context& ctx) {
  auto doc = callJSON(ctx, "GET", {"account", "details"});
  if (!doc) return errors::Fail(doc.error());
  const json& d = data(*doc);
  return AccountDetails{
      str(attrs(d), "username"),
      str(member(member(member(d, "relationships"), "authenticated-resource"), "data"), "type"),
      str(member(d, "links"), "auth-token")};
}

errors::Result<std::vector<Variable>> API::ListWorkspaceVariables(const context::Context& ctx,
                                                                  const std::string& ws) {
  auto doc = callJSON(ctx, "GET", {"workspaces", ws, "vars"});
  if (!doc) return errors::Fail(doc.error());
  return variableList(*doc);
}

// Posts the caller's document unchanged and discards the response body; only a failure from Call
// is reported.
errors::Status API::CreateWorkspaceVariable(const context::Context& ctx, const std::string& ws, const json& doc) {
  auto r = Call(ctx, "POST", {"workspaces", ws, "vars"}, {}, &doc);
  if (!r) return errors::Fail(r.error());
  return {};
}

// Sends the caller's document unchanged to the variable id under the workspace, the same
// pass-through as creation.
errors::Status API::UpdateWorkspaceVariable(const context::Context& ctx, const std::string& ws, const std::string& id,
                                            const json& doc) {
  auto r = Call(ctx, "PATCH", {"workspaces", ws, "vars", id}, {}, &doc);
  if (!r) return errors::Fail(r.error());
  return {};
}

// Variable set variables sit under relationships/vars, unlike workspace variables, which sit
// directly under vars.
errors::Result<std::vector<Variable>> API::ListVariableSetVariables(const context::Context& ctx,
                                                                    const std::string& vs) {
  auto doc = callJSON(ctx, "GET", {"varsets", vs, "relationships", "vars"});
  if (!doc) return errors::Fail(doc.error());
  return variableList(*doc);
}

errors::Status API::CreateVariableSetVariable(const context::Context& ctx, const std::string& vs, const json& doc) {
  auto r = Call(ctx, "POST", {"varsets", vs, "relationships", "vars"}, {}, &doc);
  if (!r) return errors::Fail(r.error());
  return {};
}

errors::Status API::UpdateVariableSetVariable(const context::Context& ctx, const std::string& vs,
                                              const std::string& id, const json& doc) {
  auto r = Call(ctx, "PATCH", {"varsets", vs, "relationships", "vars", id}, {}, &doc);
  if (!r) return errors::Fail(r.error());
  return {};
}

}  // namespace draxl::apiclient
