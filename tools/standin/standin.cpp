#include "tools/standin/standin.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <deque>
#include <regex>
#include <thread>

#include "tools/standin/certs.h"

namespace draxl::standin {

namespace {

// Byte-wise ASCII case-insensitive comparison, used for HTTP header names; strings of different
// length are never equal.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Returns a lowercased copy so search terms and names can be compared case-insensitively.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reverses query-string encoding: "%41" becomes 'A' and '+' becomes a space; every other byte is
// copied unchanged.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two hex digits after '%'; otherwise the '%' is kept literally, so "%zz" and a trailing
    // "%4" pass through as written.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Percent-encodes everything except letters, digits and "-_.~" with uppercase hex; for example
// "page[size]" becomes "page%5Bsize%5D" and a space becomes "%20", never '+'.
std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Splits a raw query into decoded key/value pairs in order, keeping duplicates; "a=1&&b" yields
// ("a","1") and ("b","") because empty parts are skipped and a key without '=' gets an empty
// value.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // An empty query yields nothing; after a trailing '&' i equals the size once, producing an empty
  // part that is skipped, then i passes the size and the loop ends.
  while (i <= q.size() && !q.empty()) {
    size_t j = q.find('&', i);
    if (j == std::string::npos) j = q.size();
    std::string part = q.substr(i, j - i);
    if (!part.empty()) {
      auto eq = part.find('=');
      out.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
    }
    i = j + 1;
  }
  return out;
}

// Formats a time in UTC in the fixed HTTP date form used for Last-Modified headers.
std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Accepts only that exact HTTP date form; leftover characters after the seconds or a failed parse
// give nullopt, so an absent header (empty string) never matches.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end) return std::nullopt;
  // timegm reads the fields as UTC, matching the "GMT" that httpDate writes.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Builds a JSON:API error document with one error whose status is a string; detail is left out
// when empty.
json errorDoc(int status, const std::string& title, const std::string& detail) {
  json e = {{"status", std::to_string(status)}, {"title", title}};
  if (!detail.empty()) e["detail"] = detail;
  return json{{"errors", json::array({e})}};
}

// The OpenAPI document Start installs under both served names until SetOpenAPI replaces them.
const char* kDefaultOpenAPI = R"DOC({
  "openapi": "3.0.1",
  "info": {"title": "Vorlent API (stand-in)", "version": "2"},
  "paths": {
    "/organizations/{organization_name}/workspaces": {
      "get": {"operationId": "listWorkspaces", "summary": "List workspaces",
              "parameters": [{"name": "organization_name", "in": "path", "required": true, "schema": {"type": "string"}}],
              "responses": {"200": {"description": "OK"}}},
      "post": {"operationId": "createWorkspace", "summary": "Create a workspace",
               "parameters": [{"name": "organization_name", "in": "path", "required": true, "schema": {"type": "string"}}],
               "responses": {"201": {"description": "Created"}}}
    },
    "/workspaces/{workspace_id}": {
      "get": {"operationId": "showWorkspace", "summary": "Show a workspace",
              "parameters": [{"name": "workspace_id", "in": "path", "required": true, "schema": {"type": "string"}}],
              "responses": {"200": {"description": "OK"}}},
      "delete": {"operationId": "deleteWorkspace", "summary": "Delete a workspace",
                 "parameters": [{"name": "workspace_id", "in": "path", "required": true, "schema": {"type": "string"}}],
                 "responses": {"204": {"description": "No Content"}}}
    },
    "/workspaces/{workspace_id}/runs": {
      "get": {"operationId": "listRuns", "summary": "List runs in a workspace",
              "parameters": [{"name": "workspace_id", "in": "path", "required": true, "schema": {"type": "string"}}],
              "responses": {"200": {"description": "OK"}}}
    },
    "/runs": {
      "post": {"operationId": "createRun", "summary": "Create a run", "responses": {"201": {"description": "Created"}}}
    },
    "/runs/{run_id}": {
      "get": {"operationId": "showRun", "summary": "Show a run",
              "parameters": [{"name": "run_id", "in": "path", "required": true, "schema": {"type": "string"}}],
              "responses": {"200": {"description": "OK"}}}
    }
  }
})DOC";

}  // namespace

// ---- RecordedRequest and Reply ----

std::string RecordedRequest::Header(const std::string& name) const {
  // Returns the value of the first header whose name matches case-insensitively, or "" when none
  // does; use HasHeader to tell an absent header from an empty one.
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalFold(h.first, name); });
}

// Parses the query on each call and returns the decoded value of the first matching key, or ""
// when absent.
std::string RecordedRequest::Param(const std::string& name) const {
  for (const auto& [k, v] : parseQuery(query))
    if (k == name) return v;
  return "";
}

Reply Reply::Status(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Wraps errorDoc, so the HTTP status and the document's status field always agree.
Reply Reply::Error(int status, const std::string& title, const std::string& detail) {
  return Json(status, errorDoc(status, title, detail));
}

// Sets only the status and a Location header; the body stays empty.
Reply Reply::Redirect(int status, const std::string& location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  return r;
}

// Serializes compactly; contentType keeps whatever Reply starts with.
Reply Reply::Json(int status, const json& doc) {
  Reply r;
  r.status = status;
  r.body = doc.dump();
  return r;
}

// A pass-through reply: handle sleeps for d and then answers as if no script had matched.
Reply Reply::Delayed(std::chrono::milliseconds d) {
  Reply r;
  r.passThrough = true;
  r.delay = d;
  return r;
}

// Asks send to write the body in n pieces with g between them; it has effect only when n is above
// 1 and the body is not empty.
Reply& Reply::Trickle(int n, std::chrono::milliseconds g) {
  pieces = n;
  gap = g;
  return *this;
}

Reply& Reply::WithHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The delay send sleeps before writing anything for this reply.
Reply& Reply::After(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

// ---- Store ----

std::string Store::Prefix(const std::string& type) {
  // Fixed ID prefixes per resource type; NewID falls back to the type's first three characters for
  // types not listed.
  static const std::map<std::string, std::string> prefixes = {
      {"workspaces", "ws-"},          {"projects", "prj-"},
      {"teams", "team-"},             {"varsets", "varset-"},
      {"vars", "var-"},               {"runs", "run-"},
      {"plans", "plan-"},             {"applies", "apply-"},
      {"policy-checks", "polchk-"},   {"task-stages", "ts-"},
      {"policy-evaluations", "poleval-"}, {"policy-set-outcomes", "psout-"},
      {"task-results", "taskrs-"},    {"users", "user-"},
      {"authentication-tokens", "at-"}, {"policies", "pol-"},
      {"policy-sets", "polset-"},     {"agent-pools", "apool-"},
      {"oauth-clients", "oc-"},       {"ssh-keys", "sshkey-"},
      {"state-versions", "sv-"},      {"configuration-versions", "cv-"},
      {"notification-configurations", "nc-"}, {"run-triggers", "rt-"},
      {"tasks", "task-"},             {"registry-modules", "mod-"},
  };
  auto it = prefixes.find(type);
  return it == prefixes.end() ? "" : it->second;
}

// IDs come from counter_ alone, not from randomness, so a fresh Store produces the same ID
// sequence every run.
std::string Store::NewID(const std::string& type) {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  // counter_ is incremented first, so each call mixes a new counter value into the 16 characters.
  unsigned long n = ++counter_ * 2654435761UL + 0x9e3779b9UL;
  std::string suffix;
  for (int i = 0; i < 16; ++i) {
    // The alphabet holds 57 characters, so n % 57 always indexes inside it.
    suffix += alphabet[n % 57];
    n = n / 57 + (static_cast<unsigned long>(i) + 1) * 7919UL * counter_;
  }
  std::string p = Prefix(type);
  // For an unlisted type such as "widgets" the prefix becomes "wid-".
  return (p.empty() ? type.substr(0, 3) + "-" : p) + suffix;
}

// Stores a resource after normalizing it to an object with id, type, attributes and relationships,
// and returns a reference to the stored copy so callers can add fields after it is stored.
json& Store::Add(const std::string& type, json res, const std::string& parent) {
  if (!res.is_object()) res = json::object();
  // A caller-supplied non-empty string id is kept; a missing, non-string or empty id is replaced
  // by a generated one.
  if (!res.contains("id") || !res["id"].is_string() || res["id"].get<std::string>().empty()) res["id"] = NewID(type);
  // type is always overwritten with the collection the resource is stored under.
  res["type"] = type;
  if (!res.contains("attributes")) res["attributes"] = json::object();
  if (!res.contains("relationships")) res["relationships"] = json::object();
  auto& v = items_[type];
  v.push_back({std::move(res), parent});
  return v.back().res;
}

// Linear search within one type; returns the first entry whose id matches, or nullptr when the
// type or id is unknown.
json* Store::Find(const std::string& type, const std::string& id) {
  auto it = items_.find(type);
  if (it == items_.end()) return nullptr;
  for (auto& e : it->second)
    if (e.res["id"] == id) return &e.res;
  return nullptr;
}

// An empty parent lists every resource of the type; otherwise only those added with exactly that
// parent key, in insertion order.
std::vector<json*> Store::List(const std::string& type, const std::string& parent) {
  std::vector<json*> out;
  auto it = items_.find(type);
  if (it == items_.end()) return out;
  for (auto& e : it->second)
    if (parent.empty() || e.parent == parent) out.push_back(&e.res);
  return out;
}

// Removes every entry of the type with that id and reports whether anything was removed.
bool Store::Remove(const std::string& type, const std::string& id) {
  auto it = items_.find(type);
  if (it == items_.end()) return false;
  auto n = std::erase_if(it->second, [&](const Entry& e) { return e.res["id"] == id; });
  return n > 0;
}

// Replaces any earlier schedule for the run with a new one starting now, then advances at once so
// the run already shows its first step's status.
void Store::MoveRun(const std::string& runID, std::vector<RunStep> steps) {
  moving_[runID] = {std::chrono::steady_clock::now(), std::move(steps)};
  Advance();
}

// Sets each scheduled run's status from the step whose window contains now. With steps A (1s), B
// (2s), C started at t0 and now at t0+1.5s, A starts at t0 and B at t0+1, C's start t0+3 is still
// ahead, so the run shows B's status; past the end the last step stays.
void Store::Advance() {
  auto now = std::chrono::steady_clock::now();
  for (auto& [id, m] : moving_) {
    json* run = Find("runs", id);
    // Runs deleted from the store and empty schedules are skipped but stay in moving_.
    if (!run || m.steps.empty()) continue;
    // The plan's status is the last one set by the steps reached so far.
    auto at = m.start;
    std::string planStatus;
    // Starts at the first step so a run always gets a status even if the loop breaks at once.
    const RunStep* cur = &m.steps.front();
    for (const auto& step : m.steps) {
      if (at > now) break;
      cur = &step;
      if (!step.planStatus.empty()) planStatus = step.planStatus;
      at += step.lasts;
    }
    (*run)["attributes"]["status"] = cur->status;
    std::string planID = (*run)["relationships"].value("/plan/data/id"_json_pointer, "");
    if (json* plan = Find("plans", planID); plan && !planStatus.empty()) (*plan)["attributes"]["status"] = planStatus;
  }
}

// Returns the parent key recorded by Add; "" means either an unknown resource or one added without
// a parent.
std::string Store::ParentOf(const std::string& type, const std::string& id) const {
  auto it = items_.find(type);
  if (it == items_.end()) return "";
  for (const auto& e : it->second)
    if (e.res["id"] == id) return e.parent;
  return "";
}

// ---- Server ----

struct OpenAPIDoc {
  // The exact text served for this document name.
  std::string body;
  // Compared at whole-second precision when answering conditional requests.
  std::chrono::system_clock::time_point lastModified;
};

// Per-server state behind Server; every member except served is read or changed under self->mu_.
struct Server::Impl {
  // Back pointer used to reach the Server's mutex and store.
  Server* self = nullptr;
  Options opts;
  Certs certs;
  std::filesystem::path dir;
  // True only when Start created the directory, so Stop deletes only what it made.
  bool ownDir = false;
  std::unique_ptr<httplib::SSLServer> http;
  std::thread thread;
  int port = 0;
  // Atomic because send runs outside the mutex on httplib's worker threads.
  std::atomic<unsigned long> served{0};
  std::vector<RecordedRequest> log;
  std::map<std::string, std::deque<Reply>> scripts;  // "METHOD path"
  struct Route {
    std::string method;
    std::regex path;
    Handler h;
  };
  // Checked in insertion order; a handler returning nullopt passes the request to the next
  // matching route.
  std::vector<Route> routes;
  std::map<std::string, OpenAPIDoc> openapi;

  // Uses the numeric loopback address, matching where Start binds.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

  // Every answer names itself with X-Request-Id, and API answers carry the
  // service's rate-limit header, as the service's do (a reply's own
  // headers take their place).
  void send(const Reply& r, httplib::Response& res, const RecordedRequest& rr) {
    // The reply's own delay is served first, before any header or body is written.
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    auto own = [&](const char* name) {
      return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return equalFold(h.first, name); });
    };
    // The counter gives each answer without its own X-Request-Id a distinct value, counted from
    // server start.
    if (!own("X-Request-Id")) res.set_header("X-Request-Id", "req-" + std::to_string(++served));
    if (rr.path.starts_with("/api/v2") && !own("X-RateLimit-Limit")) res.set_header("X-RateLimit-Limit", "30");
    // Applied after the defaults; the own() checks keep a default from being sent alongside the
    // reply's own header.
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    // Declares a 1024-byte body but the provider writes nothing and returns false, so the response
    // ends short of its declared length.
    if (r.drop) {
      res.set_content_provider(
          1024, "application/octet-stream", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (r.pieces > 1 && !r.body.empty()) {
      auto body = std::make_shared<std::string>(r.body);
      // Rounded-up piece size; a 10-byte body in 3 pieces gives pieces of 4, 4 and 2, with the gap
      // slept before every piece after the first.
      size_t piece = (body->size() + static_cast<size_t>(r.pieces) - 1) / static_cast<size_t>(r.pieces);
      res.set_content_provider(body->size(), r.contentType,
                               [body, piece, gap = r.gap](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset > 0) std::this_thread::sleep_for(gap);
                                 return sink.write(body->data() + offset, std::min(piece, length));
                               });
      return;
    }
    // An empty body is sent with a content type only for 200 and 201; other statuses such as 204
    // or 304 go out with no content.
    if (!r.body.empty() || r.status == 200 || r.status == 201) res.set_content(r.body, r.contentType);
  }

  // Records the request, then answers it from a script, a route handler or the built-in dispatch,
  // in that order.
  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rr;
    rr.method = req.method;
    std::string target = req.target;
    auto q = target.find('?');
    rr.path = target.substr(0, q);
    rr.query = q == std::string::npos ? "" : target.substr(q + 1);
    // httplib exposes connection addresses as pseudo-headers; they are dropped so recorded headers
    // are only what the client sent.
    for (const auto& [k, v] : req.headers)
      if (!equalFold(k, "REMOTE_ADDR") && !equalFold(k, "REMOTE_PORT") && !equalFold(k, "LOCAL_ADDR") &&
          !equalFold(k, "LOCAL_PORT"))
        rr.headers.emplace_back(k, v);
    rr.body = req.body;
    rr.remotePort = req.remote_port;

    std::optional<Reply> scripted;
    std::vector<Route> routesCopy;
    {
      std::lock_guard<std::mutex> l(self->mu_);
      log.push_back(rr);
      // A script keyed by the exact method wins over one keyed "*" for the same path; the query is
      // not part of the key, and each request consumes at most one queued reply.
      for (const auto& key : {rr.method + " " + rr.path, "* " + rr.path}) {
        auto it = scripts.find(key);
        if (it != scripts.end() && !it->second.empty()) {
          scripted = it->second.front();
          it->second.pop_front();
          break;
        }
      }
      // Routes are copied so matching and regex work happen without the lock, while Handle may add
      // routes concurrently.
      routesCopy = routes;
    }
    // A pass-through reply still uses up its place in the queue; after its sleep the request
    // continues to routes and the built-in dispatch.
    if (scripted && scripted->passThrough) {
      std::this_thread::sleep_for(scripted->delay);
      scripted.reset();
    }
    if (scripted) return send(*scripted, res, rr);
    for (const auto& r : routesCopy) {
      if ((r.method == "*" || r.method == rr.method) && std::regex_match(rr.path, r.path)) {
        std::optional<Reply> out;
        {
          std::lock_guard<std::mutex> l(self->mu_);
          // Handlers run under the mutex because they receive the shared Store.
          out = r.h(rr, self->store_);
        }
        if (out) return send(*out, res, rr);
      }
    }
    // Reached when no script applies and every matching handler declined.
    send(route(rr), res, rr);
  }

  // Built-in dispatch: /_logs/ text, /openapi/ documents, and the bearer-token-checked /api/v2
  // resources; anything else is a JSON:API 404.
  Reply route(const RecordedRequest& rr) {
    if (rr.path.starts_with("/_logs/")) {
      // Log addresses whose name begins with "forbidden" are refused, as an
      // expired log address is.
      if (rr.path.starts_with("/_logs/forbidden")) return Reply::Status(403, "forbidden\n");
      // Log texts live in the store under "log/" plus the decoded name after "/_logs/"; only GET
      // finds them.
      std::lock_guard<std::mutex> l(self->mu_);
      auto it = self->store_.texts.find("log/" + decode(rr.path.substr(7)));
      if (it == self->store_.texts.end() || rr.method != "GET") return Reply::Status(404, "not found\n");
      Reply r = Reply::Status(200, it->second);
      r.contentType = "text/plain";
      return r;
    }
    if (rr.path.starts_with("/openapi/")) return serveOpenAPI(rr);
    if (rr.path != "/api/v2" && !rr.path.starts_with("/api/v2/")) return Reply::Error(404, "not found");

    std::lock_guard<std::mutex> l(self->mu_);
    // Scheduled runs are brought up to date before each API request so every read sees current
    // statuses.
    self->store_.Advance();
    std::string auth = rr.Header("Authorization");
    // Only "Bearer " exactly as written is accepted; any other scheme or an unknown token gets
    // 401.
    std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    if (token.empty() || !self->store_.accounts.contains(token)) return Reply::Error(401, "unauthorized");

    std::vector<std::string> seg;
    std::string rest = rr.path.substr(7);
    size_t i = 0;
    // Splits the rest after "/api/v2" on '/', skipping empty parts; "/workspaces/ws-1/runs" yields
    // [workspaces, ws-1, runs], and doubled slashes are ignored.
    while (i < rest.size()) {
      size_t j = rest.find('/', i + 1);
      if (j == std::string::npos) j = rest.size();
      std::string s = rest.substr(i + 1, j - i - 1);
      if (!s.empty()) seg.push_back(decode(s));
      i = j;
    }
    // "/varsets/{id}/relationships/vars" is the variable-set variables collection.
    if (seg.size() >= 4 && seg[2] == "relationships") seg.erase(seg.begin() + 2);
    return api(rr, seg, token);
  }

  // Serves a named OpenAPI document with Last-Modified and answers 304 when If-Modified-Since is
  // not older than it.
  Reply serveOpenAPI(const RecordedRequest& rr) {
    std::string name = rr.path.substr(9);
    OpenAPIDoc doc;
    {
      std::lock_guard<std::mutex> l(self->mu_);
      auto it = openapi.find(name);
      if (it == openapi.end() || rr.method != "GET") return Reply::Status(404, "not found\n");
      doc = it->second;
    }
    auto since = parseHTTPDate(rr.Header("If-Modified-Since"));
    // Truncated to seconds because HTTP dates carry no fractions; otherwise a client echoing back
    // the sent date would compare earlier and never get 304.
    auto lm = std::chrono::time_point_cast<std::chrono::seconds>(doc.lastModified);
    if (since && *since >= lm) return Reply::Status(304).WithHeader("Last-Modified", httpDate(lm));
    Reply r = Reply::Status(200, doc.body);
    r.contentType = "application/json";
    return r.WithHeader("Last-Modified", httpDate(lm));
  }

  // A JSON:API list with page[number]/page[size] paging.
  Reply listDoc(const RecordedRequest& rr, std::vector<json*> all) {
    // Filters the stand-in understands: filter[names] (exact names, comma
    // separated), q and search[name] (case-insensitive part of the name).
    auto nameOf = [](const json* r) {
      // Resources are matched by name, or by key for variables; anything else counts as an empty
      // name.
      const json& a = (*r)["attributes"];
      if (a.contains("name") && a["name"].is_string()) return a["name"].get<std::string>();
      if (a.contains("key") && a["key"].is_string()) return a["key"].get<std::string>();
      return std::string();
    };
    std::string names = rr.Param("filter[names]");
    if (!names.empty()) {
      std::vector<std::string> wanted;
      std::string cur;
      // The appended comma flushes the last name; empty entries from ",," or a trailing comma are
      // skipped.
      for (char c : names + ",") {
        if (c == ',') {
          if (!cur.empty()) wanted.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      std::erase_if(all, [&](json* r) { return std::find(wanted.begin(), wanted.end(), nameOf(r)) == wanted.end(); });
    }
    // Each given term further narrows the list, so q and search[name] together must both match.
    for (const char* p : {"q", "search[name]"}) {
      std::string term = lower(rr.Param(p));
      if (!term.empty())
        std::erase_if(all, [&](json* r) { return lower(nameOf(r)).find(term) == std::string::npos; });
    }
    long number = 1, size = 20;
    try {
      // Page numbers below 1 become 1 and sizes are kept within 1..100; a non-numeric value makes
      // stol throw and the request gets 400.
      if (auto s = rr.Param("page[number]"); !s.empty()) number = std::max(1L, std::stol(s));
      if (auto s = rr.Param("page[size]"); !s.empty()) size = std::clamp(std::stol(s), 1L, 100L);
    } catch (const std::exception&) {
      return Reply::Error(400, "bad request", "invalid page parameter");
    }
    long total = static_cast<long>(all.size());
    // Always at least one page; 45 items at size 20 give 3 pages, and an empty list gives 1.
    long pages = std::max(1L, (total + size - 1) / size);
    json data = json::array();
    // Page 3 of 45 at size 20 covers indexes 40..44; a page past the end yields empty data with
    // next set to null.
    for (long k = (number - 1) * size; k < std::min(total, number * size); ++k) data.push_back(out(*all[k]));
    // Keeps every other query parameter, re-encoded, and appends the page parameters with brackets
    // percent-encoded.
    auto pageURL = [&](long n) {
      std::string q;
      for (const auto& [k, v] : parseQuery(rr.query))
        if (k != "page[number]" && k != "page[size]") q += encode(k) + "=" + encode(v) + "&";
      q += "page%5Bnumber%5D=" + std::to_string(n) + "&page%5Bsize%5D=" + std::to_string(size);
      return base() + rr.path + "?" + q;
    };
    json links = {{"self", pageURL(number)}, {"first", pageURL(1)}, {"last", pageURL(pages)}};
    links["prev"] = number > 1 ? json(pageURL(number - 1)) : json(nullptr);
    links["next"] = number < pages ? json(pageURL(number + 1)) : json(nullptr);
    json pagination = {{"current-page", number},
                       {"page-size", size},
                       {"prev-page", number > 1 ? json(number - 1) : json(nullptr)},
                       {"next-page", number < pages ? json(number + 1) : json(nullptr)},
                       {"total-pages", pages},
                       {"total-count", total}};
    return Reply::Json(200, {{"data", data}, {"links", links}, {"meta", {{"pagination", pagination}}}});
  }

  // Returns the top-level data object of a JSON:API body; invalid JSON or a missing or non-object
  // data gives nullopt.
  static std::optional<json> body(const RecordedRequest& rr) {
    try {
      json b = json::parse(rr.body);
      if (b.is_object() && b.contains("data") && b["data"].is_object()) return b["data"];
    } catch (const json::exception&) {
    }
    return std::nullopt;
  }

  // Creates a resource from the request's data attributes and relationships under the given parent
  // key, enforcing blank and duplicate rules before storing.
  Reply create(const RecordedRequest& rr, const std::string& type, const std::string& parent) {
    Store& s = self->store_;
    auto d = body(rr);
    if (!d) return Reply::Error(400, "bad request", "the request body is not a JSON:API document");
    json res = json::object();
    res["attributes"] = d->value("attributes", json::object());
    res["relationships"] = d->value("relationships", json::object());
    std::string par = parent;
    const json& a = res["attributes"];
    if (type == "vars") {
      if (!a.contains("key") || !a["key"].is_string() || a["key"].get<std::string>().empty())
        return Reply::Error(422, "invalid attribute", "Key can't be blank");
      // Variable keys are unique per parent and category, a missing category counting as ""; with
      // no parent every variable is compared.
      for (json* v : s.List("vars", par))
        if ((*v)["attributes"]["key"] == a["key"] &&
            (*v)["attributes"].value("category", "") == a.value("category", ""))
          return Reply::Error(422, "invalid attribute", "Key has already been taken");
    } else if (a.contains("name") || type == "workspaces" || type == "projects" || type == "teams" ||
               type == "varsets") {
      // A name is checked whenever one is sent, and required for workspaces, projects, teams and
      // varsets; it must be unique among the type's resources under the same parent, or among all
      // of them when there is no parent.
      if (!a.contains("name") || !a["name"].is_string() || a["name"].get<std::string>().empty())
        return Reply::Error(422, "invalid attribute", "Name can't be blank");
      for (json* v : s.List(type, par))
        if ((*v)["attributes"].value("name", "") == a["name"])
          return Reply::Error(422, "invalid attribute", "Name has already been taken");
    }
    const RunScript* script = nullptr;
    if (type == "runs") {
      std::string ws = res["relationships"].value("/workspace/data/id"_json_pointer, "");
      // Runs must name an existing workspace, and are always filed under that workspace regardless
      // of the URL they were posted to.
      if (ws.empty() || !s.Find("workspaces", ws)) return Reply::Error(404, "not found", "workspace not found");
      par = "workspaces/" + ws;
      res["attributes"]["status"] = "pending";
      // Every run gets a new pending plan; the status changes only if the workspace has a run
      // script.
      json& plan = s.Add("plans", {{"attributes", {{"status", "pending"}}}});
      if (auto it = s.runScripts.find(ws); it != s.runScripts.end()) {
        script = &it->second;
        std::string planID = plan["id"];
        // With a script the plan log is served from /_logs/ under the plan's id with the script's
        // log text.
        plan["attributes"]["log-read-url"] = base() + "/_logs/" + planID;
        s.texts["log/" + planID] = script->planLog;
      }
      res["relationships"]["plan"] = {{"data", {{"id", plan["id"]}, {"type", "plans"}}}};
      res["relationships"]["workspace"] = {{"data", {{"id", ws}, {"type", "workspaces"}}}};
    }
    if (type == "vars" && a.value("sensitive", false)) {
      // stored as sent; hidden on the way out
    }
    json& stored = s.Add(type, res, par);
    // Strips the 14-character "organizations/" prefix to leave the organization name.
    if (type == "workspaces" && parent.starts_with("organizations/"))
      stored["relationships"]["organization"] = {{"data", {{"id", parent.substr(14)}, {"type", "organizations"}}}};
    if (type == "runs") {
      // The workspace was found before storing, so the lookup succeeds; it records the new run as
      // current.
      json* w = s.Find("workspaces", par.substr(11));
      (*w)["relationships"]["current-run"] = {{"data", {{"id", stored["id"]}, {"type", "runs"}}}};
      // Starting the schedule after storing lets Advance find the run by its id.
      if (script) s.MoveRun(stored["id"], script->steps);
    }
    return Reply::Json(201, {{"data", out(stored)}});
  }

  // A resource as sent: sensitive variable values hidden.
  static json out(const json& res) {
    // Works on a copy so the stored value of a sensitive variable stays intact.
    json r = res;
    if (r["type"] == "vars" && r["attributes"].value("sensitive", false)) r["attributes"]["value"] = nullptr;
    // A self link is added only when the resource does not already carry links.
    if (!r.contains("links")) r["links"] = {{"self", "/api/v2/" + r["type"].get<std::string>() + "/" + r["id"].get<std::string>()}};
    return r;
  }


  // Merges sent attributes and relationships into the stored resource key by key; keys not sent
  // are kept, and id and type never change.
  Reply update(const RecordedRequest& rr, json& res) {
    auto d = body(rr);
    if (!d) return Reply::Error(400, "bad request", "the request body is not a JSON:API document");
    if (d->contains("attributes") && (*d)["attributes"].is_object())
      for (auto& [k, v] : (*d)["attributes"].items()) res["attributes"][k] = v;
    if (d->contains("relationships") && (*d)["relationships"].is_object())
      for (auto& [k, v] : (*d)["relationships"].items()) res["relationships"][k] = v;
    return Reply::Json(200, {{"data", out(res)}});
  }

  // Applies GET, PATCH or DELETE to a single resource; a null resource is 404 for every method.
  Reply one(const RecordedRequest& rr, json* res, const std::string& type) {
    if (!res) return Reply::Error(404, "not found");
    if (rr.method == "GET") return Reply::Json(200, {{"data", out(*res)}});
    if (rr.method == "PATCH") return update(rr, *res);
    if (rr.method == "DELETE") {
      // Copied out before Remove erases the entry that res points into.
      std::string id = (*res)["id"];
      self->store_.Remove(type, id);
      return Reply::Status(204);
    }
    return Reply::Error(405, "method not allowed");
  }

  // Maps path segments to store operations: one segment is a collection, two a single resource,
  // three a sub-collection or relationship, four a nested resource.
  Reply api(const RecordedRequest& rr, const std::vector<std::string>& seg, const std::string& token) {
    Store& s = self->store_;
    if (seg.empty()) return Reply::Error(404, "not found");
    if (seg.size() == 2 && seg[0] == "account" && seg[1] == "details" && rr.method == "GET") {
      // The token was validated in route, so this reads an existing account.
      json acct = s.accounts[token];
      return Reply::Json(200, {{"data", acct}});
    }
    const std::string& type = seg[0];
    if (seg.size() == 1) {
      if (rr.method == "GET") return listDoc(rr, s.List(type));
      if (rr.method == "POST") return create(rr, type, "");
      return Reply::Error(405, "method not allowed");
    }
    json* parent = s.Find(type, seg[1]);
    if (seg.size() == 2) return one(rr, parent, type);
    if (!parent) return Reply::Error(404, "not found");
    const std::string& sub = seg[2];
    // The same "type/id" form that create records as the parent of nested resources.
    std::string parentKey = type + "/" + seg[1];
    if (seg.size() == 3) {
      if (type == "policy-checks" && sub == "output" && rr.method == "GET") {
        auto it = s.texts.find("policy-check-output/" + seg[1]);
        // Missing output is an empty 200, not a 404.
        Reply r = Reply::Status(200, it == s.texts.end() ? "" : it->second);
        r.contentType = "application/octet-stream";
        return r;
      }
      // A to-one relationship such as /runs/{id}/plan answers with the related resource.
      const json& rel = (*parent)["relationships"];
      // A to-one relationship takes any method, acting on the related resource with its own type.
      if (rel.contains(sub) && rel[sub].contains("data") && rel[sub]["data"].is_object()) {
        const json& d = rel[sub]["data"];
        return one(rr, s.Find(d.value("type", ""), d.value("id", "")), d.value("type", ""));
      }
      if (rr.method == "GET") {
        // A to-many relationship lists the related resources in its order.
        if (rel.contains(sub) && rel[sub].contains("data") && rel[sub]["data"].is_array()) {
          std::vector<json*> related;
          for (const auto& d : rel[sub]["data"])
            if (json* r = s.Find(d.value("type", ""), d.value("id", ""))) related.push_back(r);
          return listDoc(rr, related);
        }
        // Without a relationship of that name, lists resources created under this parent.
        return listDoc(rr, s.List(sub, parentKey));
      }
      // POST to a sub-collection files the new resource under this parent.
      if (rr.method == "POST") return create(rr, sub, parentKey);
      return Reply::Error(405, "method not allowed");
    }
    if (seg.size() == 4) {
      json* child = nullptr;
      // Organization workspaces are addressed by name, not id; with several matches the last one
      // wins.
      if (type == "organizations" && sub == "workspaces") {
        for (json* w : s.List("workspaces", parentKey))
          if ((*w)["attributes"].value("name", "") == seg[3]) child = w;
      } else {
        child = s.Find(sub, seg[3]);
        // A child stored under another parent is treated as absent, so ids can't be reached
        // through the wrong parent.
        if (child && s.ParentOf(sub, seg[3]) != parentKey) child = nullptr;
      }
      return one(rr, child, sub);
    }
    return Reply::Error(404, "not found");
  }
};

std::unique_ptr<Server> Server::Start(Options opts, std::string* error) {
  std::unique_ptr<Server> s(new Server());
  s->impl_ = std::make_unique<Impl>();
  Impl& m = *s->impl_;
  m.self = s.get();
  m.opts = opts;
  m.dir = opts.dir;
  if (m.dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "draxl-standin-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the template in place, so tmpl then holds the created path.
    if (!mkdtemp(tmpl.data())) {
      if (error) *error = "cannot create a temporary directory";
      return nullptr;
    }
    m.dir = tmpl;
    m.ownDir = true;
  }
  // The CA file goes into the server directory, which is where CAFile points.
  if (!MakeCerts(m.certs, m.dir / "ca.pem", error)) return nullptr;
  m.http = std::make_unique<httplib::SSLServer>(m.certs.cert, m.certs.key);
  if (!m.http->is_valid()) {
    if (error) *error = "cannot set up TLS";
    return nullptr;
  }
  m.http->set_keep_alive_max_count(10000);
  m.http->set_keep_alive_timeout(30);
  m.http->set_tcp_nodelay(true);
  // Captures Impl by reference; it stays at one heap address until Stop joins the thread and
  // resets it.
  auto h = [&m](const httplib::Request& req, httplib::Response& res) { m.handle(req, res); };
  // Every method is routed to handle with a catch-all pattern, so dispatch happens only there.
  m.http->Get(".*", h);
  m.http->Post(".*", h);
  m.http->Put(".*", h);
  m.http->Patch(".*", h);
  m.http->Delete(".*", h);
  m.http->Options(".*", h);
  if (opts.port > 0) {
    if (!m.http->bind_to_port("127.0.0.1", opts.port)) {
      if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(opts.port);
      return nullptr;
    }
    m.port = opts.port;
  } else {
    // Port 0 or below in Options asks for any free port, reported back by httplib.
    m.port = m.http->bind_to_any_port("127.0.0.1");
    if (m.port <= 0) {
      if (error) *error = "cannot listen on 127.0.0.1";
      return nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> l(s->mu_);
    // The configured token is always an account, so requests with it pass the 401 check.
    s->store_.accounts[opts.token] = json::object();
    if (opts.seed) Seed(s->store_, opts.token, m.base());
    if (opts.benchWorkspaces > 0) SeedBench(s->store_, opts.benchWorkspaces);
    if (opts.benchListMiB > 0) {
      auto big = std::make_shared<const std::string>(BenchList(static_cast<std::size_t>(opts.benchListMiB) << 20));
      // Pushed before any Handle call, so this route is consulted before routes added later; each
      // request copies the shared body.
      m.routes.push_back({"GET", std::regex("/api/v2/big"), [big](const RecordedRequest&, Store&) {
                            Reply r;
                            r.body = *big;
                            return std::optional<Reply>(std::move(r));
                          }});
    }
    // Dated a day back so a client's first If-Modified-Since of now already gets 304.
    auto lm = std::chrono::system_clock::now() - std::chrono::hours(24);
    m.openapi["stable.json"] = {kDefaultOpenAPI, lm};
    m.openapi["prerelease.json"] = {kDefaultOpenAPI, lm};
  }
  m.thread = std::thread([&m] { m.http->listen_after_bind(); });
  // Wait until the accept loop runs so the first request never races it.
  for (int i = 0; i < 500 && !m.http->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return s;
}

Server::~Server() { Stop(); }

// Stops the listener, joins its thread, deletes an owned directory, then frees Impl; a second call
// returns at once because impl_ is already reset.
void Server::Stop() {
  if (!impl_) return;
  // Stopping first lets listen_after_bind return so the join can finish.
  if (impl_->http) impl_->http->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->ownDir) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->dir, ec);
  }
  impl_.reset();
}

int Server::Port() const { return impl_->port; }
std::string Server::BaseURL() const { return impl_->base(); }
std::string Server::Host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string Server::LocalhostURL() const { return "https://localhost:" + std::to_string(impl_->port); }
std::filesystem::path Server::CAFile() const { return impl_->dir / "ca.pem"; }
const std::string& Server::Token() const { return impl_->opts.token; }

// Appends replies to the queue for "method path"; each matching request takes the next one, and
// method "*" matches any method.
void Server::Script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> l(mu_);
  auto& q = impl_->scripts[method + " " + path];
  for (auto& r : replies) q.push_back(std::move(r));
}

// The pattern must match the whole path without the query, as std::regex_match requires.
void Server::Handle(const std::string& method, const std::string& pathRegex, Handler h) {
  std::lock_guard<std::mutex> l(mu_);
  impl_->routes.push_back({method, std::regex(pathRegex), std::move(h)});
}

// Replaces or adds a document; later requests see it, with conditional answers based on
// lastModified.
void Server::SetOpenAPI(const std::string& name, std::string document,
                        std::chrono::system_clock::time_point lastModified) {
  std::lock_guard<std::mutex> l(mu_);
  impl_->openapi[name] = {std::move(document), lastModified};
}

// Returns a copy so callers can inspect it while requests keep arriving.
std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return impl_->log;
}

// Compares the path exactly; queries are stored separately, so they don't affect the match.
std::vector<RecordedRequest> Server::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> l(mu_);
  impl_->log.clear();
}

}  // namespace draxl::standin
