// The request pipeline shared by `api`, `get` and `create`: query, body,
// method and headers from the command's options, the delete gate, the dry
// run, sending, following pages and rendering the response.
#pragma once

#include <cstdint>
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
#include "lib/ioutil/ioutil.h"
#include "lib/jsonenc/jsonenc.h"
#include "pkg/client/client.h"
#include "pkg/execsession/execsession.h"
#include "pkg/format/format.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::commands::api {

// Most records --all collects.
inline constexpr int kPageCap = 2000;

// Header values by canonical name ("Content-Type").
using Header = std::map<std::string, std::vector<std::string>>;

// An absolute URL split into the parts the pipeline edits. Path and
// RawQuery keep their escapes as given.
struct URL {
  std::string Scheme;
  std::string Host;  // with port, when one was given
  std::string Path;
  std::string RawQuery;

  std::string String() const;
};

// Parses "scheme://host/path?query" (a fragment is dropped).
errors::Result<URL> ParseURL(std::string_view s);

struct Request {
  std::string Method;
  URL Url;
  Header Headers;
  std::string Body;
  // Takes the answer's body as it arrives, when it wants it.
  std::shared_ptr<client::BodySink> Sink;
};

struct Response {
  int StatusCode = 0;
  // The status line and headers as received ("HTTP/1.1 200 OK"), for
  // showing them; Headers holds the same by canonical name.
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> ReceivedHeaders;
  Header Headers;
  std::string Body;
  // The body went to the request's sink; Body is empty.
  bool Streamed = false;
  // The pages of --all merged, for a JSON:API answer, instead of Body.
  std::shared_ptr<jsonenc::Value> Document;
  std::optional<std::int64_t> ContentLength;  // absent when unknown

  // The first value of a header, or empty.
  std::string Get(std::string_view name) const;
};

// Sends one request; statuses of 400 and more come back as errors.
using SendFunc = std::function<errors::Result<Response>(const context::Context&, const Request&)>;

struct Opts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<format::Outputter> Output;
  std::shared_ptr<client::Client> Client;
  // How requests go out; the client's when empty.
  SendFunc Send;
  // The API prefix of the client's base URL, removed from paths shown in
  // the delete refusal.
  std::string BasePath = "/api/v2";
  bool Quiet = false;
  bool DryRun = false;
  std::vector<std::string> Headers;
  URL Url;
  std::map<std::string, std::string> Attributes;
  std::map<std::string, std::string> Query;
  std::map<std::string, std::string> PathParams;
  std::string InputRequest;
  std::string Method;
  std::string ResourceType;
  bool All = false;
  int PageSize = 0;
  int PageNumber = 1;
  // --include: each response's status line and headers before the body.
  bool Include = false;
  // --verbose: every attempt's request and response on standard error.
  bool Verbose = false;
  // Decides non-interactive DELETEs; none means not allowed.
  std::shared_ptr<const execsession::Authorizer> Authorizer;
};

// Builds, gates, sends (or prints, under --dry-run) the request of `opts`
// and renders the response to standard output. Method holds the method
// sent afterwards.
errors::Status RunAPI(const context::Context& ctx, Opts& opts);

// --- steps, exposed for their tests ---------------------------------------

// The most a request body is read to, from a file or standard input.
inline constexpr std::size_t kMaxInputSize = std::size_t{256} << 20;

struct Body {
  std::optional<std::string> Data;  // absent: no body
  std::string ContentType;
};
errors::Result<Body> buildRequestBody(std::string_view path, std::string_view input,
                                      const std::map<std::string, std::string>& attributes,
                                      std::string_view resourceType, ioutil::Reader& stdinReader);
std::string inferResourceType(std::string_view path);
jsonenc::Value parseTypedValue(const std::string& s);
errors::Result<Header> parseHeaders(const std::vector<std::string>& entries);
std::string canonicalHeaderKey(std::string_view name);

// Query parameters as url.Values: several values per key, keys sorted.
using Values = std::map<std::string, std::vector<std::string>>;
Values parseQuery(std::string_view rawQuery);
std::string encodeQuery(const Values& v);

// The request path relative to the API base ("/api/v2/workspaces" under
// "/api/v2" gives "/workspaces", the base itself "/"); nothing when the
// path lies outside the base.
std::optional<std::string> apiRelativePath(std::string_view path, std::string_view basePath);

std::string denyDeleteMessage(std::string_view path, std::string_view resourceClass);
errors::Status writeDryRunRequest(ioutil::Writer& w, const iostreams::ColorScheme& cs, std::string_view method,
                                  const URL& url, const Header& headers, std::string_view body);
std::string formatDryRunBody(std::string_view body);

// Set when the page cap stopped --all before the last record.
struct PageCapReached {
  std::size_t Fetched = 0;
  std::optional<std::int64_t> Reported;  // the total the service gave, if any
};
// Told after each page read: the pages and records collected so far.
using PageProgressFunc = std::function<void(std::size_t pages, std::size_t records)>;
errors::Result<Response> paginateResponse(const context::Context& ctx, const SendFunc& send, Response first,
                                          const URL& firstURL, const Header& headers,
                                          std::optional<PageCapReached>* capped = nullptr,
                                          const std::function<void(const Response&)>& onResponse = nullptr,
                                          const PageProgressFunc& onProgress = {});
// A response's status line and headers as received, then an empty line.
std::string responseHead(std::string_view statusLine, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace draxl::commands::api
