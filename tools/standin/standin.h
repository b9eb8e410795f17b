// A local HTTPS stand-in of the service for tests and for trying draxl by
// hand: seeded, mutable JSON:API data under /api/v2, token-free log
// downloads, the hosted OpenAPI document, scripted answers per path and a
// log of every request received. See tools/standin/README.md.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace draxl::standin {

using nlohmann::json;

// One request as the stand-in received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // raw (still percent-encoded), without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: requests over one connection share it.
  int remotePort = 0;

  // The first value of a header (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // A decoded query parameter, or "".
  std::string Param(const std::string& name) const;
};

// One scripted answer.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/vnd.api+json";
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Sends the status line and headers announcing a body, then closes the
  // connection without sending it.
  bool drop = false;
  // Sends the body in this many pieces, waiting `gap` before each piece
  // after the first (a slow download); 0 or 1 sends it at once.
  int pieces = 0;
  std::chrono::milliseconds gap{0};
  // Waits `delay`, then answers as the service would (a slow answer with
  // the real content).
  bool passThrough = false;

  static Reply Status(int status, std::string body = "");
  // A JSON:API error document with one error object.
  static Reply Error(int status, const std::string& title, const std::string& detail = "");
  static Reply Redirect(int status, const std::string& location);
  static Reply Json(int status, const json& doc);
  // The service's own answer after a delay.
  static Reply Delayed(std::chrono::milliseconds d);
  Reply& WithHeader(std::string name, std::string value);
  Reply& After(std::chrono::milliseconds d);
  Reply& Trickle(int pieces, std::chrono::milliseconds gap);
};

// One state of a run that moves through its states over time.
struct RunStep {
  std::string status;
  // How long the state lasts; the last step lasts for ever.
  std::chrono::milliseconds lasts{0};
  // The status of the run's plan from this step on; unchanged when empty.
  std::string planStatus;
};

// How the runs created on a workspace move: their steps, and the log their
// plan gets.
struct RunScript {
  std::vector<RunStep> steps;
  std::string planLog;
};

// The seeded, mutable data. Resources are JSON:API resource objects
// ({"id","type","attributes","relationships"}); a resource listed under a
// parent (a workspace's variables, an organization's projects) names it as
// "parentType/parentId". Organizations use their name as id.
class Store {
 public:
  // Adds a resource of `type`; assigns an id with the type's prefix when
  // `res` has none. Returns the stored resource.
  json& Add(const std::string& type, json res, const std::string& parent = "");
  json* Find(const std::string& type, const std::string& id);
  // Resources of `type` under `parent` ("" for every one of the type), in insertion order.
  std::vector<json*> List(const std::string& type, const std::string& parent = "");
  bool Remove(const std::string& type, const std::string& id);
  std::string ParentOf(const std::string& type, const std::string& id) const;

  // Plain-text documents: logs ("log/<name>") and policy-check outputs ("policy-check-output/<id>").
  std::map<std::string, std::string> texts;
  // The account of each accepted token.
  std::map<std::string, json> accounts;
  // Runs created on these workspaces (by id) move as scripted.
  std::map<std::string, RunScript> runScripts;

  // Moves the run (and its plan) through `steps`, starting now.
  void MoveRun(const std::string& runID, std::vector<RunStep> steps);
  // Brings every moving run and its plan to their state for the current
  // time; the server does this before it answers any request.
  void Advance();

  // The id prefix of a type ("workspaces" → "ws-").
  static std::string Prefix(const std::string& type);
  std::string NewID(const std::string& type);

 private:
  struct Entry {
    json res;
    std::string parent;
  };
  std::map<std::string, std::vector<Entry>> items_;
  unsigned long counter_ = 0;
  struct Moving {
    std::chrono::steady_clock::time_point start;
    std::vector<RunStep> steps;
  };
  std::map<std::string, Moving> moving_;
};

// A handler for an added end point: returns a reply, or nothing to fall
// through to the built-in routes.
using Handler = std::function<std::optional<Reply>(const RecordedRequest&, Store&)>;

struct Options {
  // The token accepted on /api/v2 (more through Store::accounts).
  std::string token = "standin-token";
  // Where ca.pem is written; a fresh temporary directory when empty.
  std::filesystem::path dir;
  // Fills the store with the default data set (see seed.cpp).
  bool seed = true;
  // Adds this many workspaces to the organization "bench" (for benchmarks).
  int benchWorkspaces = 0;
  // Serves GET /api/v2/big: one JSON:API list of workspaces of about this
  // many MiB, made at start (for benchmarks); 0 for none.
  int benchListMiB = 0;
  // Port to listen on; 0 lets the system choose.
  int port = 0;
};

class Server {
 public:
  // Starts listening on 127.0.0.1 in background threads. Returns nullptr
  // (and a reason in *error) when it cannot start.
  static std::unique_ptr<Server> Start(Options opts = {}, std::string* error = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const;
  // "https://127.0.0.1:<port>" and the host name form "127.0.0.1:<port>".
  std::string BaseURL() const;
  std::string Host() const;
  // The same server through the name "localhost", which counts as another host.
  std::string LocalhostURL() const;
  // The throw-away CA that signed the server certificate; point SSL_CERT_FILE at it.
  std::filesystem::path CAFile() const;
  const std::string& Token() const;

  // Runs `f` with the data under the server's lock.
  template <class F>
  auto WithStore(F&& f) {
    std::lock_guard<std::mutex> l(mu_);
    return f(store_);
  }

  // Answers the next requests to `path` (raw path without query, such as
  // "/api/v2/workspaces/ws-webprod") with these replies in turn; "*" as
  // method matches any. Afterwards the path is served normally again.
  void Script(const std::string& method, const std::string& path, std::vector<Reply> replies);
  // Adds an end point: requests whose method matches (or "*") and whose raw
  // path matches the regular expression go to `h` first.
  void Handle(const std::string& method, const std::string& pathRegex, Handler h);
  // Replaces the hosted OpenAPI document and its modification time.
  void SetOpenAPI(const std::string& name, std::string document, std::chrono::system_clock::time_point lastModified);

  std::vector<RecordedRequest> Requests() const;
  // Requests whose raw path equals `path`.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

  void Stop();

 private:
  Server() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mu_;
  Store store_;
  friend struct Impl;
};

// Seeds the default data set (organizations, workspaces, projects, teams,
// variable sets and variables, runs with plans, applies, policy checks,
// task stages and results, the account). `base` is the server's base URL,
// used for log addresses.
void Seed(Store& s, const std::string& token, const std::string& base);
void SeedBench(Store& s, int workspaces);
// A JSON:API list of generated workspaces of at least `bytes` bytes, the
// same for the same size.
std::string BenchList(std::size_t bytes);

}  // namespace draxl::standin
