// The `api` command: any request of the service's v2 API.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/api/runapi.h"
#include "pkg/cmd/invocation.h"

namespace draxl::commands::api {

std::shared_ptr<cmd::Command> NewCmdAPI(cmd::Invocation& inv);

// What placeholder resolution draws on besides the -p values.
struct PathContext {
  std::string ProfileOrganization;
  // The current directory's cloud block (organization, workspace), if any.
  std::function<std::optional<std::pair<std::string, std::string>>()> Cloud;
  // Resolves a name of collection `segment` in `organization` to its
  // identifier.
  std::function<errors::Result<std::string>(const std::string& segment, const std::string& organization,
                                            const std::string& name)>
      Lookup;
};

// Fills the {name} placeholders of `path` from `params` (updated with
// defaults and resolved identifiers) and the context; values are
// percent-encoded as single path segments.
errors::Result<std::string> resolvePathParamsFromContext(std::string_view path,
                                                         std::map<std::string, std::string>& params,
                                                         const PathContext& pc);

// Placeholder name to the path segment before it.
std::map<std::string, std::string> parsePathParams(std::string_view path);
// Substitutes every {name}; fails for a placeholder left without value or
// a value that is no single segment.
errors::Result<std::string> substitutePathParams(std::string_view path, const std::map<std::string, std::string>& params);

// The absolute URL of `path` (a path or an https URL) under `base`.
errors::Result<URL> resolveRequestURL(const URL& base, std::string_view path);

}  // namespace draxl::commands::api
