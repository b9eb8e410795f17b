// Names to identifiers: path-template placeholders, the Resolver that asks
// the service, and the variable document.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/apiclient/api.h"
#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::client {

class Client;

// Placeholder name → the path segment before it:
// "/organizations/{organization_name}/workspaces/{workspace_name}" gives
// organization_name → organizations, workspace_name → workspaces.
std::map<std::string, std::string> ParsePathParams(std::string_view tmpl);

// Fills "{name}" placeholders. Each value passes the input guard and is
// inserted as one percent-encoded path segment; "." and ".." are refused so
// a value can never move the request to another path. Fails when a
// placeholder is left unfilled.
errors::Result<std::string> ResolvePathParams(std::string_view tmpl, const std::map<std::string, std::string>& params);

// Checks and encodes one value for a path placeholder named `name`.
errors::Result<std::string> EncodePathParam(const std::string& name, const std::string& value);

class Resolver {
 public:
  explicit Resolver(std::shared_ptr<Client> c, bool createIfNotFound = false)
      : client_(std::move(c)), createIfNotFound_(createIfNotFound) {}

  errors::Result<apiclient::Workspace> Workspace(const context::Context& ctx, const std::string& org,
                                                 const std::string& name);
  errors::Result<std::string> CurrentRunForWorkspace(const context::Context& ctx, const std::string& org,
                                                     const std::string& ref);
  errors::Result<std::string> RunOrCurrentRun(const context::Context& ctx, const std::string& org,
                                              const std::string& kind, const std::string& id);
  errors::Result<std::string> Project(const context::Context& ctx, const std::string& org, const std::string& name);
  errors::Result<std::string> Team(const context::Context& ctx, const std::string& org, const std::string& name);
  errors::Result<std::string> VariableSet(const context::Context& ctx, const std::string& org,
                                          const std::string& name);
  // "teams", "varsets", "projects", "workspaces" are looked up; any other
  // kind returns the name unchanged without a request.
  errors::Result<std::string> ResolveFromName(const context::Context& ctx, const std::string& kind,
                                              const std::string& org, const std::string& name);

 private:
  std::shared_ptr<Client> client_;
  bool createIfNotFound_;
};

// {"data":{"attributes":{"category","kdn","key","sensitive","value"}}}.
// Categories: "vorlent", "env", "vorlent-cloud", "policy-set"; any other word is passed on as given.
nlohmann::json NewVar(const std::string& key, const std::string& value, const std::string& category,
                              bool kdn, bool sensitive);

}  // namespace draxl::client
