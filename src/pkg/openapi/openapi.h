// The service's OpenAPI 3 document: the copy built into the program, or a
// fresher one fetched from the host and kept in its host cache. Lookups by
// operation ID and path, and atomized documents (one operation or one path
// with only the component schemas it needs).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::cmd {
class Invocation;
}

namespace draxl::openapi {

namespace detail {
struct Source;
}

// One operation of the document with the path key and method it sits under.
// The JSON form is the plain OpenAPI operation object: Path and Method are
// not part of it.
class Operation {
 public:
  std::string Path;    // "/organizations/{organization_name}/workspaces"
  std::string Method;  // "GET", "POST", ...

  const std::string& OperationID() const { return operationId_; }
  const std::string& Summary() const { return summary_; }
  const std::string& Description() const { return description_; }
  const std::vector<std::string>& Tags() const { return tags_; }

  // The whole operation object (decoded on first use).
  const nlohmann::json& Object() const;
  // Looks up a member by JSON pointer ("/responses/200/description").
  errors::Result<nlohmann::json> JSONLookup(const std::string& pointer) const;
  std::string MarshalJSON() const;

  void AddParameter(nlohmann::json parameter);
  void AddResponse(int status, nlohmann::json response);

 private:
  friend class wrapper;
  std::string operationId_, summary_, description_;
  std::vector<std::string> tags_;
  std::shared_ptr<const detail::Source> src_;
  std::size_t index_ = 0;  // the operation's place in src_
  mutable std::shared_ptr<nlohmann::json> object_;
};

// The loaded document.
class Schema {
 public:
  virtual ~Schema() = default;
  virtual errors::Result<std::shared_ptr<const Schema>> AtomizeOperation(const std::string& operationID) const = 0;
  virtual errors::Result<std::shared_ptr<const Schema>> AtomizePath(const std::string& path) const = 0;
  // The document as compact JSON.
  virtual errors::Result<std::string> MarshalJSON() const = 0;
  virtual errors::Result<Operation> OperationByID(const std::string& operationID) const = 0;
  // Every operation: path keys in byte order, each path's operations in
  // the document's method order.
  virtual std::vector<Operation> Operations() const = 0;
  virtual errors::Result<nlohmann::json> PathByPath(const std::string& path) const = 0;
  // The path table; PathKeys only its keys, sorted.
  virtual nlohmann::json Paths() const = 0;
  virtual std::vector<std::string> PathKeys() const = 0;
};

// Loads a document (JSON or YAML). Internal references must resolve;
// external references are refused. The document is not validated beyond
// being an OpenAPI 3 document with a path table.
errors::Result<std::shared_ptr<const Schema>> NewFromData(std::string_view data);

// The built-in copy's bytes, and the copy loaded anew. A built-in copy that
// does not load is a programming error.
std::string_view EmbeddedDocument();
std::shared_ptr<const Schema> LoadEmbeddedSchema();

// ---- Requests the document does not describe -------------------------------

// Whether a path segment is a template placeholder such as "{workspace_id}".
inline bool IsPlaceholder(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// True when `path` (a request path relative to the API base, such as
// "/workspaces/ws-1/runs") has the segments of the path template, each
// placeholder standing for any one segment.
bool MatchesTemplate(std::string_view path, std::string_view pathTemplate);

// What the document says about a request that the service refused.
struct RequestHint {
  // An operation of this method and path exists: nothing to suggest.
  bool Known = false;
  // The operations nearest to the path by segments, best first: a segment
  // that a placeholder takes, or that equals the template's, costs nothing,
  // a mistyped one its share of changed characters, a missing or extra one
  // 1, another word 2. Paths further off than half their segments, or than
  // half the template's segments that are no placeholder, are left out.
  std::vector<Operation> Nearest;
  // The methods the document lists for the path, when a template matches it.
  std::vector<std::string> Methods;
};
RequestHint HintForRequest(const Schema& s, std::string_view method, std::string_view path, std::size_t max);

// ---- The hosted copy -------------------------------------------------------

// Cache file of the hosted copy in the profile's host cache.
inline constexpr const char* kCacheFileID = "openapi.json";
// Total time allowed for fetching the hosted copy.
inline constexpr std::chrono::seconds kHostedFetchTimeout{3};
// Largest hosted copy accepted.
inline constexpr std::size_t kMaxHostedDocumentBytes = 64u << 20;

using TimePoint = std::chrono::system_clock::time_point;

// One answer of the service to the hosted-copy request.
struct FetchResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in canonical form ("Last-Modified")
  std::string body;
};

// Sends GET to `path` on the host root through the client's transport
// chain; an unsuccessful status is an error, except 304.
using FetchFunc = std::function<errors::Result<FetchResponse>(
    const context::Context& ctx, const std::string& path, const std::map<std::string, std::string>& headers)>;

// What a host-cache refresh check reports.
struct RefreshResult {
  std::optional<std::string> DataIfNew;
  errors::Error Err;
  std::optional<TimePoint> LastModified;
};
using CheckRefreshFunc = std::function<RefreshResult(std::optional<TimePoint> modTime)>;

// Reads "openapi.json" of the host cache, refreshing it with the check.
using ReadOrRefreshFunc = std::function<errors::Result<std::string>(const std::string& fileID, CheckRefreshFunc)>;

extern const errors::Error ErrRemoteSpecNotFound;  // "remote openapi spec not found or failed to fetch"

// "/openapi/prerelease.json" for hosts inside the service's public domain,
// "/openapi/stable.json" for any other (self-hosted) host.
std::string HostedDocumentPath(const std::string& hostname);

// The refresh check of the host cache: asks the host for the document, with
// If-Modified-Since when a cached copy exists.
CheckRefreshFunc NewRefreshCheck(const context::Context& ctx, FetchFunc fetch, std::string hostname);

// "Tue, 15 Dec 2026 03:36:45 GMT" and back.
std::string FormatHTTPDate(TimePoint t);
std::optional<TimePoint> ParseHTTPDate(std::string_view text);

// How SchemaFactory reaches the network and the host cache; each may fail,
// and each failure ends in the embedded copy with its log line.
struct HostedSource {
  std::function<errors::Result<FetchFunc>(cmd::Invocation& inv, std::chrono::seconds timeout)> newFetcher;
  std::function<errors::Result<ReadOrRefreshFunc>(cmd::Invocation& inv)> hostCache;
};
// Installed by the program at start-up (and by tests); without one the
// embedded copy is used.
void SetHostedSource(HostedSource src);

// The process's document, chosen on the first call: the hosted copy when it
// can be had within the time limit, otherwise the embedded copy.
std::shared_ptr<const Schema> SchemaFactory(cmd::Invocation* inv);

// Lets tests choose again.
void ResetSchemaFactoryForTest();

// Chooses a document the way SchemaFactory does, without the once-only guard.
std::shared_ptr<const Schema> chooseSchema(cmd::Invocation* inv, const HostedSource& src);

}  // namespace draxl::openapi
