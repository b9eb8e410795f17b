/*
 * Turns path templates and resource names into request paths and service identifiers.
 * ParsePathParams maps each "{name}" placeholder to the path segment before it. ResolvePathParams
 * fills placeholders in one left-to-right pass, passing each value through EncodePathParam.
 * Resolver looks names up through the client's typed API: projects and teams match by exact name
 * among the service's results, variable sets can be created when missing, and workspace references
 * are taken as IDs or names depending on their form. NewVar builds the JSON document for a
 * variable.
 */
#include "pkg/client/resolve.h"

#include <nlohmann/json.hpp>

#include "lib/apiclient/http.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/client.h"
#include "pkg/inputguard/inputguard.h"

namespace draxl::client {

using strfmt::Errorf;
using strfmt::Sprintf;

std::map<std::string, std::string> ParsePathParams(std::string_view tmpl) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // For "/organizations/{org}/workspaces/{ws}" the text scanned before "{org}" is
  // "/organizations/", which after dropping one trailing slash and cutting at the last slash
  // leaves "organizations".
  while (pos < tmpl.size()) {
    size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find('}', open + 1);
    // An unclosed brace ends the scan, so no placeholder after it is recorded.
    if (close == std::string_view::npos) break;
    std::string name(tmpl.substr(open + 1, close - open - 1));
    std::string_view scanned = tmpl.substr(pos, open - pos);
    std::string segment;
    // Scanned text of one character or less, as in "/{a}" or "{a}{b}", gives an empty segment.
    if (scanned.size() > 1) {
      std::string_view before = scanned;
      if (before.ends_with("/")) before.remove_suffix(1);
      size_t slash = before.rfind('/');
      segment = std::string(slash == std::string_view::npos ? before : before.substr(slash + 1));
    }
    // A name seen twice keeps the segment of its last occurrence.
    out[name] = segment;
    pos = close + 1;
  }
  return out;
}

errors::Result<std::string> EncodePathParam(const std::string& name, const std::string& value) {
  // Both checks must pass before escaping, and each error names the placeholder.
  if (auto st = inputguard::Validate(value); !st)
    return errors::Fail(Errorf("invalid value for path param {%s}: %w", name, st.error()));
  if (auto st = apiclient::CheckPathSegment(value); !st)
    return errors::Fail(Errorf("invalid value for path param {%s}: %w", name, st.error()));
  return apiclient::EscapePathSegment(value);
}

errors::Result<std::string> ResolvePathParams(std::string_view tmpl, const std::map<std::string, std::string>& params) {
  // Placeholders are filled in one pass over the template, so a value that
  // itself looks like "{x}" is never filled again.
  std::string out;
  size_t pos = 0;
  std::string firstMissing;
  while (pos < tmpl.size()) {
    size_t open = tmpl.find('{', pos);
    size_t close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      out += tmpl.substr(pos);
      break;
    }
    out += tmpl.substr(pos, open - pos);
    std::string name(tmpl.substr(open + 1, close - open - 1));
    auto it = params.find(name);
    if (it == params.end()) {
      if (firstMissing.empty()) firstMissing = name;
      // An unknown placeholder is copied through as written; only the first such name is kept, for
      // the error after the loop.
      out += tmpl.substr(open, close - open + 1);
    } else {
      auto enc = EncodePathParam(name, it->second);
      // An invalid value fails at once, ahead of any missing-placeholder error.
      if (!enc) return errors::Fail(enc.error());
      out += *enc;
    }
    pos = close + 1;
  }
  // Values are checked even for placeholders that come after a missing one.
  for (const auto& [name, value] : params)
    if (auto enc = EncodePathParam(name, value); !enc) return errors::Fail(enc.error());
  // The error suggests the -p flag with the first missing name, e.g. "unresolved path param {ws};
  // use -p 'ws=VALUE'".
  if (!firstMissing.empty())
    return errors::Fail(errors::New(Sprintf("unresolved path param {%s}; use -p '%s=VALUE'", firstMissing, firstMissing)));
  return out;
}

errors::Result<apiclient::Workspace> Resolver::Workspace(const context::Context& ctx, const std::string& org,
                                                         const std::string& name) {
  auto ws = client_->Api().GetWorkspaceByName(ctx, org, name);
  if (!ws) return errors::Fail(Errorf("resolving workspace %q: %w", name, ws.error()));
  return ws;
}

errors::Result<std::string> Resolver::CurrentRunForWorkspace(const context::Context& ctx, const std::string& org,
                                                             const std::string& ref) {
  apiclient::Workspace ws;
  // With an organization and a reference not starting with "ws-", the reference is a name;
  // "ws-abc", or any reference without an organization, is fetched as an ID.
  if (!org.empty() && !ref.starts_with("ws-")) {
    auto w = Workspace(ctx, org, ref);
    if (!w) return errors::Fail(w.error());
    ws = *w;
  } else {
    auto w = client_->Api().GetWorkspace(ctx, ref);
    if (!w) return errors::Fail(Errorf("fetching workspace %s: %w", ref, w.error()));
    ws = *w;
  }
  // A workspace with no current run is an error rather than an empty ID.
  if (ws.CurrentRunID.empty()) return errors::Fail(errors::New(Sprintf("no current run for workspace %s", ref)));
  return ws.CurrentRunID;
}

errors::Result<std::string> Resolver::RunOrCurrentRun(const context::Context& ctx, const std::string& org,
                                                      const std::string& kind, const std::string& id) {
  // A run ID is returned as given, without a request.
  if (kind == "runs") return id;
  if (kind == "workspaces") return CurrentRunForWorkspace(ctx, org, id);
  return errors::Fail(errors::New(Sprintf("unsupported resource type %q", kind)));
}

namespace {

errors::Result<std::string> firstExact(errors::Result<std::vector<apiclient::NamedResource>> list,
                                       const std::string& name) {
  if (!list) return errors::Fail(list.error());
  // Search results may include near matches; only an exact name counts and the first one wins. An
  // empty string means none matched, which foundIn turns into an error.
  for (const auto& r : *list)
    if (r.Name == name) return r.ID;
  return std::string();
}

// The ID, or "KIND %q not found in organization %q" when nothing matched.
errors::Result<std::string> foundIn(errors::Result<std::string> id, const char* kind, const std::string& org,
                                    const std::string& name) {
  // A failed lookup passes its error through unchanged.
  if (id && id->empty())
    return errors::Fail(errors::New(Sprintf("%s %q not found in organization %q", kind, name, org)));
  return id;
}

}  // namespace

errors::Result<std::string> Resolver::Project(const context::Context& ctx, const std::string& org,
                                              const std::string& name) {
  return foundIn(firstExact(client_->Api().ListProjectsByName(ctx, org, name), name), "project", org, name);
}

errors::Result<std::string> Resolver::Team(const context::Context& ctx, const std::string& org,
                                           const std::string& name) {
  return foundIn(firstExact(client_->Api().ListTeamsByName(ctx, org, name), name), "team", org, name);
}

errors::Result<std::string> Resolver::VariableSet(const context::Context& ctx, const std::string& org,
                                                  const std::string& name) {
  auto id = firstExact(client_->Api().SearchVariableSets(ctx, org, name), name);
  if (!id) return id;
  if (!id->empty()) return id;
  // Without createIfNotFound a missing set is an error; with it, a set of that name is created in
  // the organization and the creation's result returned.
  if (!createIfNotFound_) return errors::Fail(errors::New(Sprintf("variable set named %q was not found", name)));
  auto created = client_->Api().CreateVariableSet(ctx, org, name);
  if (!created) return errors::Fail(Errorf("variable set named %q could not be created: %w", name, created.error()));
  return created;
}

errors::Result<std::string> Resolver::ResolveFromName(const context::Context& ctx, const std::string& kind,
                                                      const std::string& org, const std::string& name) {
  if (kind == "teams") return Team(ctx, org, name);
  if (kind == "varsets") return VariableSet(ctx, org, name);
  if (kind == "projects") return Project(ctx, org, name);
  if (kind == "workspaces") {
    auto ws = Workspace(ctx, org, name);
    if (!ws) return errors::Fail(ws.error());
    // Only the workspace's ID is returned here, not the whole record.
    return ws->ID;
  }
  return name;
}

nlohmann::json NewVar(const std::string& key, const std::string& value, const std::string& category, bool kdn,
                              bool sensitive) {
  nlohmann::json attrs;  // keys sort as category, kdn, key, sensitive, value
  attrs["category"] = category;
  attrs["kdn"] = kdn;
  attrs["key"] = key;
  attrs["sensitive"] = sensitive;
  attrs["value"] = value;
  nlohmann::json data;
  data["attributes"] = attrs;
  nlohmann::json doc;
  doc["data"] = data;
  return doc;
}

}  // namespace draxl::client
