/*
 * Runs one api request from Opts through fixed steps: merge the query, build the body, choose the
 * method, parse headers, check the path, gate DELETE, dry run, send, follow pages for --all, and
 * render. Helpers above handle URLs, queries, bodies, headers and pagination. A response reaches
 * rendering in one of three forms, checked in this order: a merged JSON:API Document, a body
 * streamed into JQBodySink's reader, or a plain Body. Under --include, the heads of every response
 * are collected and written to standard output before the body or the error.
 */
#include "commands/api/runapi.h"
#include "commands/api/pagination.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "lib/files/files.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/inputguard/inputguard.h"
#include "pkg/iostreams/progress.h"
#include "commands/api/glue.h"
#include "pkg/format/jsonapi.h"
#include "pkg/logging/logging.h"
#include "lib/urlenc/urlenc.h"

namespace draxl::commands::api {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

constexpr std::string_view kJSONAPIType = "application/vnd.api+json";

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// A string made only of whitespace trims to "".
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}


// The check is case-insensitive. GET and any other method count as read-only, so dry run still
// sends them.
bool isMutating(std::string_view m) {
  std::string u = upper(std::string(m));
  return u == "PUT" || u == "POST" || u == "PATCH" || u == "DELETE";
}

// Reads a request body file: clear errors for what cannot be a body.
errors::Result<std::string> readBodyFile(const std::string& name) {
  // kMaxInputSize caps how much of the file is read.
  auto data = files::ReadFile(name, {.maxBytes = kMaxInputSize});
  if (!data) return errors::Fail(Errorf("failed to read --input file %q: %s", name, files::Reason(data.error())));
  return data;
}

}  // namespace

// --- URLs and queries -------------------------------------------------------

std::string URL::String() const {
  // Path and RawQuery are appended unchanged; no fragment is kept.
  std::string s = Scheme + "://" + Host + Path;
  if (!RawQuery.empty()) s += "?" + RawQuery;
  return s;
}

errors::Result<URL> ParseURL(std::string_view s) {
  URL u;
  auto colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return errors::Fail(Errorf("invalid URL %q", s));
  u.Scheme = std::string(s.substr(0, colon));
  for (char& c : u.Scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = s.substr(colon + 3);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  auto slash = rest.find_first_of("/?");
  u.Host = std::string(rest.substr(0, slash));
  if (u.Host.empty() || u.Host.find_first_of(" @\\") != std::string::npos) return errors::Fail(Errorf("invalid URL %q", s));
  if (slash == std::string_view::npos) return u;
  rest = rest.substr(slash);
  auto q = rest.find('?');
  u.Path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) u.RawQuery = std::string(rest.substr(q + 1));
  return u;
}

// Empty pairs, as in "a=1&&b", are skipped. A pair without '=' gets an empty value. A repeated key
// keeps all its values in order. Keys and values are unescaped.
Values parseQuery(std::string_view raw) {
  Values v;
  std::size_t start = 0;
  while (start <= raw.size() && !raw.empty()) {
    auto end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view pair = raw.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = urlenc::QueryUnescape(pair.substr(0, eq));
    std::string val = eq == std::string_view::npos ? "" : urlenc::QueryUnescape(pair.substr(eq + 1));
    v[key].push_back(std::move(val));
    if (end == raw.size()) break;
  }
  return v;
}

std::string encodeQuery(const Values& v) {
  std::string out;
  for (const auto& [k, vals] : v) {
    for (const auto& val : vals) {
      if (!out.empty()) out += '&';
      // Keys and values are escaped again, so the escaping may differ from the query that was
      // parsed.
      out += urlenc::QueryEscape(k) + "=" + urlenc::QueryEscape(val);
    }
  }
  return out;
}

std::string Response::Get(std::string_view name) const {
  auto it = Headers.find(canonicalHeaderKey(name));
  // Returns the first value of the header, matched by its canonical key; a missing header gives
  // "".
  return it == Headers.end() || it->second.empty() ? "" : it->second.front();
}

// --- body -------------------------------------------------------------------

std::string inferResourceType(std::string_view path) {
  // Uses the last non-empty segment. The exception is a last segment not ending in 's' that
  // follows one ending in 's', taken as an identifier. For example, "/projects/prj-1" gives
  // "projects" and "/workspaces/ws-1/vars" gives "vars". An empty path gives "".
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return "";
  if (pieces.size() >= 2 && !pieces.back().ends_with('s') && pieces[pieces.size() - 2].ends_with('s')) {
    return std::string(pieces[pieces.size() - 2]);
  }
  return std::string(pieces.back());
}

// A text becomes a number only when the number's JSON form is exactly that
// text, so no attribute changes on the way: "007", "1.10", "1e3", "+5" and
// integers beyond 64 bits stay strings.
jsonenc::Value parseTypedValue(const std::string& s) {
  if (s == "null") return nullptr;
  if (s == "true") return true;
  if (s == "false") return false;
  // Digits and '-' only. A value that overflows 64 bits, or a lone "-", fails from_chars and stays
  // a string.
  if (!s.empty() && s.find_first_not_of("-0123456789") == std::string::npos) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The round trip through to_string rejects leading zeros and "-0".
    if (ec == std::errc() && end == s.data() + s.size() && std::to_string(n) == s) return n;
    return s;
  }
  if (!s.empty() && s.find_first_of(".eE") != std::string::npos) {
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // Infinite values, and texts that would be written back differently, stay strings.
    if (ec == std::errc() && end == s.data() + s.size() && std::isfinite(d) && jsonenc::FormatDoubleJSON(d) == s)
      return d;
  }
  if (!s.empty() && (s[0] == '{' || s[0] == '[')) {
    // Text that looks like an object or array but does not parse falls through and is sent as a
    // string.
    if (auto v = jsonenc::Parse(s)) return std::move(*v);
  }
  return s;
}

// --input wins over attributes. "-" reads standard input with a size cap, a leading '{' or '[' is
// taken as literal JSON, and anything else is a file name. None of these are checked as JSON. With
// no input and no attributes, Body{} carries no data. For example, -a name=x on "/projects"
// becomes {"data":{"attributes":{"name":"x"},"type":"projects"}}.
errors::Result<Body> buildRequestBody(std::string_view path, std::string_view input,
                                      const std::map<std::string, std::string>& attributes,
                                      std::string_view resourceType, ioutil::Reader& stdinReader) {
  constexpr const char* kJSONAPI = "application/vnd.api+json";
  if (!input.empty()) {
    std::string data;
    if (input == "-") {
      auto all = ioutil::ReadAll(stdinReader, {.maxBytes = kMaxInputSize});
      if (!all) return errors::Fail(Errorf("failed to read --input from standard input: %w", all.error()));
      data = std::move(*all);
    } else if (input[0] == '{' || input[0] == '[') {
      data = std::string(input);
    } else {
      auto file = readBodyFile(std::string(input));
      if (!file) return errors::Fail(file.error());
      data = std::move(*file);
    }
    // The content type is JSON:API whichever source the body came from.
    return Body{std::move(data), kJSONAPI};
  }
  if (attributes.empty()) return Body{};
  std::string type = resourceType.empty() ? inferResourceType(path) : std::string(resourceType);
  // An explicit --type skips inference; an empty inference fails here.
  if (type.empty()) return errors::Fail(errors::New("could not infer resource type from path; use --type"));
  jsonenc::Value attrs = jsonenc::Value::object();
  for (const auto& [k, v] : attributes) attrs[k] = parseTypedValue(v);
  jsonenc::Value doc = {{"data", {{"attributes", std::move(attrs)}, {"type", type}}}};
  // Numbers are written in the same JSON form parseTypedValue compared with.
  auto text = jsonenc::Encode(doc, {.indent = -1, .sort_keys = true, .escape_html = true});
  if (!text) return errors::Fail(text.error());
  return Body{std::move(*text), kJSONAPI};
}

// --- headers ----------------------------------------------------------------

std::string canonicalHeaderKey(std::string_view name) {
  // A name with any character outside the HTTP token set is returned unchanged, not case-folded.
  for (char c : name) {
    bool token = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    // The '\0' test is needed because strchr also finds the terminator, which would make NUL count
    // as a token character.
    if (!token || c == '\0') return std::string(name);
  }
  std::string out(name);
  bool up = true;
  // The first character and each one after '-' are uppercased, the rest lowercased. For example,
  // "x-API-key" becomes "X-Api-Key".
  for (char& c : out) {
    c = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    up = c == '-';
  }
  return out;
}

// Each entry is split at its first colon, so values may contain colons. Name and value are
// trimmed. An entry with no colon or an empty name fails. Repeated names add values under one
// canonical key.
errors::Result<Header> parseHeaders(const std::vector<std::string>& entries) {
  Header h;
  for (const auto& e : entries) {
    auto colon = e.find(':');
    if (colon == std::string::npos || trim(std::string_view(e).substr(0, colon)).empty()) {
      return errors::Fail(Errorf("invalid pair %q", e));
    }
    std::string name = trim(std::string_view(e).substr(0, colon));
    std::string value = trim(std::string_view(e).substr(colon + 1));
    // Header text reaches the wire: no control characters in names, no line
    // breaks or NULs in values.
    bool controlInName = std::any_of(name.begin(), name.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
    });
    if (controlInName || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return errors::Fail(Errorf("invalid pair %q", e));
    }
    // The canonical key lets later count("Content-Type") checks find a header the user set,
    // whatever its case.
    h[canonicalHeaderKey(name)].push_back(value);
  }
  return h;
}

// --- delete gate and dry run --------------------------------------------------

std::optional<std::string> apiRelativePath(std::string_view path, std::string_view basePath) {
  // The base must match a whole segment prefix. For example, with base "/api/v2", "/api/v2/x"
  // gives "/x", "/api/v2" gives "/" and "/api/v2x" gives nullopt.
  if (!path.starts_with(basePath) || (path.size() > basePath.size() && path[basePath.size()] != '/' && !basePath.empty()))
    return std::nullopt;
  std::string rel(path.substr(basePath.size()));
  return rel.empty() ? "/" : rel;
}

std::string denyDeleteMessage(std::string_view path, std::string_view cls) {
  // An empty class is shown as "<class>", so the suggested commands still read as a template.
  std::string c = cls.empty() ? "<class>" : std::string(cls);
  return Sprintf(
      "refusing to DELETE %s in non-interactive mode: no active session permission for resource class %q.\n\n"
      "A human can authorize deletes of %q for one session by wrapping the agent:\n"
      "  draxl harness exec --allow-delete=%s -- <command>\n\n"
      "Or run the delete yourself in an interactive terminal:\n"
      "  draxl api %s -X DELETE",
      path, c, c, c, path);
}

std::string formatDryRunBody(std::string_view body) {
  // The depth check comes before nlohmann's recursive parse. Too deep or invalid text is printed
  // as it came. ordered_json keeps the original key order.
  if (!jsonenc::CheckDepth(body)) return std::string(body);
  try {
    return nlohmann::ordered_json::parse(body).dump(2);
  } catch (const std::exception&) {
    return std::string(body);
  }
}

errors::Status writeDryRunRequest(ioutil::Writer& w, const iostreams::ColorScheme& cs, std::string_view method,
                                  const URL& url, const Header& headers, std::string_view body) {
  std::string out = Sprintf("%s would send %s request\n", cs.DryRunLabel().str(), method);
  out += Sprintf("> %s %s\n", method, url.String());
  for (const auto& [name, vals] : headers) {
    std::string joined;
    // Multiple values of one header are shown on one line, joined with ", ".
    for (std::size_t i = 0; i < vals.size(); ++i) joined += (i ? ", " : "") + vals[i];
    out += Sprintf("> %s: %s\n", name, joined);
  }
  if (!body.empty()) out += "\n" + formatDryRunBody(body) + "\n";
  return w.Write(out);
}

// --- pagination -----------------------------------------------------------------

namespace {

// The page's `links.next`, resolved against the URL the page came from.
errors::Result<std::optional<URL>> nextLink(const jsonenc::Value& doc, const URL& base) {
  // A missing, non-string or empty next gives nullopt. A link starting with '/' keeps the base's
  // scheme and host and replaces its path and query. Any other link must be absolute; a bare
  // relative one fails to parse.
  std::optional<URL> out;
  if (auto l = doc.find("links"); l != doc.end() && l->is_object()) {
    if (auto n = l->find("next"); n != l->end() && n->is_string() && !n->get<std::string>().empty()) {
      std::string next = n->get<std::string>();
      if (next[0] == '/') {
        URL u = base;
        auto q = next.find('?');
        u.Path = next.substr(0, q);
        u.RawQuery = q == std::string::npos ? "" : next.substr(q + 1);
        out = u;
      } else {
        auto u = ParseURL(next);
        if (!u) return errors::Fail(Errorf("invalid next link %q", next));
        out = *u;
      }
    }
  }
  return out;
}

}  // namespace

// A body that is not an object gives an empty payload, so the caller treats it as having no
// records. Data is moved out of the parsed value, not copied.
errors::Result<PaginationPayload> parsePaginationPayload(std::string_view body, const URL& base) {
  PaginationPayload p;
  // Pages are merged and encoded again, which recurses over them: Parse
  // bounds the depth.
  auto parsed = jsonenc::Parse(body);
  if (!parsed) return errors::Fail(parsed.error());
  jsonenc::Value& doc = *parsed;
  if (!doc.is_object()) return p;
  auto next = nextLink(doc, base);
  if (!next) return errors::Fail(next.error());
  p.Next = std::move(*next);
  if (auto d = doc.find("data"); d != doc.end() && d->is_array()) p.Data = std::move(*d);
  return p;
}

// The page figures are made to describe one page holding every record. For example, 250 records
// give total-count, page-size and the count 250 with current-page 1. This happens only where
// meta.pagination exists. links.next is nulled so nothing suggests more pages.
jsonenc::Value mergePaginatedBody(jsonenc::Value doc, jsonenc::Value records) {
  std::int64_t count = static_cast<std::int64_t>(records.size());
  doc["data"] = std::move(records);
  if (auto m = doc.find("meta"); m != doc.end() && m->is_object()) {
    if (auto pg = m->find("pagination"); pg != m->end() && pg->is_object()) {
      (*pg)["total-count"] = count;
      (*pg)["page-size"] = count;
      (*pg)["current-page"] = 1;
      (*pg)["total-pages"] = 1;
      (*pg)["prev-page"] = nullptr;
    }
  }
  if (auto l = doc.find("links"); l != doc.end() && l->is_object()) (*l)["next"] = nullptr;
  return doc;
}

// Follows links.next from the first page and merges every page's data array, up to kPageCap
// records. The first response comes back unchanged when its body is not an object, has no data
// array, or has no next link. capped is set when records were dropped, or when the cap stopped the
// loop with a link still pending. A JSON:API result is returned as a Document; anything else is
// encoded back into Body.
errors::Result<Response> paginateResponse(const context::Context& ctx, const SendFunc& send, Response first,
                                          const URL& firstURL, const Header& headers, std::optional<PageCapReached>* capped,
                                          const std::function<void(const Response&)>& onResponse,
                                          const PageProgressFunc& onProgress) {
  auto parsed = jsonenc::Parse(first.Body);
  if (!parsed) return errors::Fail(parsed.error());
  jsonenc::Value& doc = *parsed;
  if (!doc.is_object()) return first;
  auto d = doc.find("data");
  if (d == doc.end() || !d->is_array()) return first;
  // The first page is decoded once: its links come from the same value.
  auto firstNext = nextLink(doc, firstURL);
  if (!firstNext) return errors::Fail(firstNext.error());
  if (!*firstNext) return first;

  jsonenc::Value records = std::move(*d);
  // The records are moved out and data is nulled, so the kept document holds no second copy.
  doc["data"] = nullptr;
  // Each page's text is let go once its records are taken.
  std::string().swap(first.Body);
  bool dropped = records.size() > static_cast<std::size_t>(kPageCap);
  // A first page that alone exceeds the cap is trimmed to it.
  if (dropped) records.erase(records.begin() + kPageCap, records.end());
  // The first page's URL is recorded, so a link back to it stops the loop.
  std::set<std::string> fetched = {firstURL.String()};
  std::optional<URL> next = std::move(*firstNext);
  std::size_t pages = 1;
  if (onProgress) onProgress(pages, records.size());
  while (records.size() < static_cast<std::size_t>(kPageCap) && next) {
    // A link back to a page already read would loop for ever.
    if (!fetched.insert(next->String()).second) break;
    Request req{"GET", *next, headers, "", nullptr};
    auto resp = send(ctx, req);
    if (!resp) return errors::Fail(resp.error());
    // Lets the caller collect each page's head for --include.
    if (onResponse) onResponse(*resp);
    // Links are resolved against this page's URL, not the first one's.
    auto p = parsePaginationPayload(resp->Body, *next);
    if (!p) return errors::Fail(p.error());
    // A page without records ends the chain even if it links further.
    if (!p->Data || p->Data->empty()) break;
    for (auto& r : *p->Data) {
      if (records.size() >= static_cast<std::size_t>(kPageCap)) {
        dropped = true;
        break;
      }
      records.push_back(std::move(r));
    }
    ++pages;
    if (onProgress) onProgress(pages, records.size());
    next = p->Next;
  }
  if (capped && (dropped || (next && records.size() >= static_cast<std::size_t>(kPageCap)))) {
    PageCapReached c{records.size(), std::nullopt};
    if (auto m = doc.find("meta"); m != doc.end() && m->is_object()) {
      if (auto pg = m->find("pagination"); pg != m->end() && pg->is_object()) {
        // Reported is filled only when the first page gives an integer total-count.
        if (auto t = pg->find("total-count"); t != pg->end() && t->is_number_integer()) c.Reported = t->get<std::int64_t>();
      }
    }
    *capped = c;
  }
  auto merged = std::make_shared<jsonenc::Value>(mergePaginatedBody(std::move(doc), std::move(records)));
  // The merged value is checked to be encodable before it is returned.
  if (auto st = jsonenc::CheckEncodable(*merged); !st) return errors::Fail(st.error());
  if (first.Get("Content-Type").starts_with(kJSONAPIType)) {
    // Displayed as it is: never written out and read back.
    first.Document = std::move(merged);
    return first;
  }
  auto text = jsonenc::Encode(*merged, {.indent = -1});
  if (!text) return errors::Fail(text.error());
  first.Body = std::move(*text);
  // Updated so RunAPI's empty-body check sees the merged length.
  first.ContentLength = static_cast<std::int64_t>(first.Body.size());
  return first;
}

std::string responseHead(std::string_view statusLine, const std::vector<std::pair<std::string, std::string>>& headers) {
  // Service text: shown without control characters.
  std::string out = text::StripControls(statusLine) + "\n";
  for (const auto& [name, value] : headers) out += text::StripControls(name + ": " + value) + "\n";
  // The trailing blank line separates the heads from the body that follows.
  return out + "\n";
}

// --- the pipeline -------------------------------------------------------------------

namespace {

// A JSON:API answer that only jq reads is read into jq's values as it
// arrives, rather than held whole first.
class JQBodySink final : public client::BodySink {
 public:
  bool Takes(int status, const client::Headers& header) override {
    // Only 2xx JSON:API answers are streamed into the reader.
    return status >= 200 && status <= 299 && header.Get("Content-Type").starts_with(kJSONAPIType);
  }
  void Write(std::string_view piece) override { Reader.Write(piece); }
  format::JSONAPIBodyReader Reader;
};

}  // namespace

// The steps run in order, and each may end the request. A DELETE must pass the gate before a dry
// run is printed. Heads collected while sending are written before any body or error.
errors::Status RunAPI(const context::Context& ctx, Opts& o) {
  auto logger = logging::FromContext(ctx);
  auto& io = *o.IO;
  auto cs = io.GetColorScheme();
  if (o.Verbose && o.Client) showExchanges(*o.Client, o.IO);

  // 1. Query.
  Values q = parseQuery(o.Url.RawQuery);
  // Each -f value replaces all values of the same key from the URL's own query.
  for (const auto& [k, v] : o.Query) q[k] = {v};
  // Page 1 is the default, so it is never added.
  if (o.PageNumber > 1) {
    if (o.All) {
      (void)io.Err().Write(Sprintf("%s ignoring --page-number because --all is set\n", cs.WarningLabel().str()));
    } else {
      q["page[number]"] = {std::to_string(o.PageNumber)};
    }
  }
  if (o.PageSize > 0) {
    if (o.All) {
      (void)io.Err().Write(Sprintf("%s ignoring --page-size because --all is set\n", cs.WarningLabel().str()));
    } else {
      q["page[size]"] = {std::to_string(o.PageSize)};
    }
  }
  // The query is encoded again even when nothing changed, which can change its escaping.
  o.Url.RawQuery = encodeQuery(q);

  // 2. Body.
  auto body = buildRequestBody(o.Url.Path, o.InputRequest, o.Attributes, o.ResourceType, io.In());
  if (!body) return errors::Fail(body.error());

  // 3. Method.
  std::string method;
  if (!o.Method.empty()) {
    // An explicit method wins, uppercased. Otherwise any body source means POST, and no body
    // source means GET.
    method = upper(o.Method);
  } else if (!o.Attributes.empty() || !o.InputRequest.empty()) {
    method = "POST";
  } else {
    method = "GET";
  }

  // 4. Headers.
  auto headers = parseHeaders(o.Headers);
  if (!headers) return errors::Fail(headers.error());
  // Content-Type is added only when there is a body and the user did not set it.
  if (body->Data && !headers->count("Content-Type")) (*headers)["Content-Type"] = {body->ContentType};
  if (!headers->count("Accept")) (*headers)["Accept"] = {"*/*"};

  // The path is sent exactly as classified (no normalisation on the way), so
  // a path whose shape normalisation would change is refused; for DELETE
  // also encoded separators, which a server may decode into another path.
  if (auto st = inputguard::ValidateRequestPath(o.Url.Path, method == "DELETE"); !st) {
    return errors::Fail(Errorf("refusing to send %s %s: %w", method, o.Url.Path, st.error()));
  }

  // 5. Delete gate.
  if (method == "DELETE") {
    // The resource class the session authorizer and the refusal message refer to.
    std::string cls = execsession::ClassFromPath(o.Url.Path);
    execsession::Decision decision;
    // Without an Authorizer, the default-constructed Decision is what gets checked.
    if (o.Authorizer) {
      auto d = o.Authorizer->AuthorizeDelete(cls);
      if (!d) return errors::Fail(Errorf("failed to evaluate delete permission: %w", d.error()));
      decision = *d;
    }
    if (decision.Allowed) {
      logger.Info("noninteractive DELETE authorized by exec session", {"class", cls, "path", o.Url.Path});
      auto* loud = dynamic_cast<iostreams::Loud*>(&io);
      // The notice goes to LoudErr when the stream supports it, else to standard error.
      ioutil::Writer& w = loud ? loud->LoudErr() : io.Err();
      (void)w.Write(Sprintf("%s deleting %s (authorized by exec session)\n", cs.WarningLabel().str(), o.Url.Path));
    } else if (!io.CanPrompt()) {
      logger.Debug("refusing noninteractive DELETE: no exec-session authorization",
                   {"class", cls, "path", o.Url.Path, "reason", decision.Reason});
      // The refusal names the path relative to the API base when it lies under it.
      std::string rel = apiRelativePath(o.Url.Path, o.BasePath).value_or(o.Url.Path);
      return errors::Fail(errors::New(denyDeleteMessage(rel, cls)));
    } else {
      logger.Debug("no exec-session authorization for DELETE; prompting for interactive confirmation",
                   {"class", cls, "path", o.Url.Path, "reason", decision.Reason});
      // The prompt still appears in dry run, because the gate comes before the dry run.
      auto ok = io.PromptConfirm(Sprintf("The request must be confirmed because it is a DELETE action%s.\n\nDo you want to continue",
                                         o.DryRun ? " (no actual request will be sent in dry-run mode)" : ""));
      if (!ok) return errors::Fail(Errorf("failed to confirm DELETE request: %w", ok.error()));
      if (!*ok) return errors::Fail(errors::New("DELETE request canceled"));
    }
  }

  // 6. Dry run: mutating requests are printed, never sent.
  if (o.DryRun && isMutating(method)) {
    return writeDryRunRequest(io.Err(), cs, method, o.Url, *headers, body->Data.value_or(""));
  }

  // 7. Send. Under --include the heads of every response received go to
  // standard output, an error response's too, before anything else.
  o.Method = method;
  std::string heads;
  // Under --include, writes the failing response's own head and every head collected so far, then
  // returns the error. A failed write returns that failure instead.
  auto failed = [&](const errors::Error& err) -> errors::Status {
    if (o.Include) {
      if (auto* ae = err.As<client::APIError>(); ae && !ae->StatusLine.empty())
        heads += responseHead(ae->StatusLine, ae->Header);
      if (!heads.empty())
        if (auto w = io.Out().Write(heads); !w) return w;
    }
    return errors::Fail(err);
  };
  auto received = [&](const Response& r) {
    if (o.Include) heads += responseHead(r.StatusLine, r.ReceivedHeaders);
  };
  if (!o.Send) return errors::Fail(errors::New("no way to send requests: API client unavailable"));
  Request req{method, o.Url, *headers, body->Data.value_or(""), nullptr};
  std::shared_ptr<JQBodySink> sink;
  // Streaming is used only for a single GET whose output runs jq; --all needs whole pages to merge
  // them.
  if (method == "GET" && !o.All && o.Output->RunsJQ()) req.Sink = sink = std::make_shared<JQBodySink>();
  // Following every page can take a while: the time counts from the first.
  std::optional<iostreams::Progress> progress;
  // Created before the first send so the elapsed time includes it.
  if (o.All) progress.emplace(o.IO);
  auto resp = o.Send(ctx, req);
  if (resp && resp->Streamed && sink->Reader.NeedsWholeBody()) {
    // Rare: nested too deeply to be read as it arrived, and too large to
    // have been kept. Asked again and held whole this time.
    req.Sink = nullptr;
    // The second send has no sink, so the client keeps the body whole.
    resp = o.Send(ctx, req);
  }
  if (!resp) return failed(resp.error());
  received(*resp);

  // 8. Pages.
  if (o.All && resp->StatusCode >= 200 && resp->StatusCode <= 299) {
    Header pageHeaders = *headers;
    std::optional<PageCapReached> capped;
    // received is passed along so each page's head is added to heads.
    auto merged = paginateResponse(ctx, o.Send, std::move(*resp), o.Url, pageHeaders, &capped, received,
                                   [&](std::size_t pages, std::size_t records) {
                                     progress->Update(Sprintf("Fetched %d %s, %d %s", pages,
                                                              pages == 1 ? "page" : "pages", records,
                                                              records == 1 ? "record" : "records"));
                                   });
    progress->Done();
    if (!merged) return failed(merged.error());
    resp = std::move(merged);
    if (capped) {
      std::string left = capped->Reported ? Sprintf("of the %d records the service reported", *capped->Reported)
                                          : std::string("and more are left");
      (void)io.ErrUnessential().Write(Sprintf("%s --all stopped at its limit of %d records: fetched %d %s\n",
                                              cs.WarningLabel().str(), kPageCap, capped->Fetched, left));
    }
  }

  // 9. Render.
  if (!heads.empty())
    if (auto w = io.Out().Write(heads); !w) return w;
  // Quiet mode only skips rendering for non-GET requests.
  if (o.Quiet && method != "GET") {
    logger.Debug("Quiet mode enabled, rendering skipped");
    return {};
  }
  if (resp->StatusCode == 204) {
    logger.Debug("No Content response, nothing to display");
    return {};
  }
  // A known zero length means nothing to render. After merging, paginateResponse has already
  // updated this value.
  if (resp->ContentLength && *resp->ContentLength == 0) {
    logger.Debug("Empty response body, nothing to display");
    return {};
  }
  std::string contentType = resp->Get("Content-Type");
  if (contentType.starts_with(kJSONAPIType)) {
    // Merged pages arrive as a Document and skip re-encoding. It is moved out and then reset, so
    // the response holds no empty leftover.
    if (resp->Document) {
      auto d = format::NewJSONAPIDocumentDisplayer(std::move(*resp->Document), logger,
                                                   o.Output->RunsJQ() ? format::DecodeFor::JQ : format::DecodeFor::Display);
      resp->Document.reset();
      if (!d) return errors::Fail(d.error());
      return o.Output->Display(*d);
    }
    // A body the client kept whole is handed over and freed once decoded.
    if (!resp->Streamed) return renderJSONAPI(*o.Output, std::move(resp->Body), logger);
    // A streamed body was already fed to the sink's reader, which finishes the decode here.
    auto d = sink->Reader.Finish(logger);
    if (!d) return errors::Fail(d.error());
    return o.Output->Display(*d);
  }
  logger.Debug("Response body was not application/vnd.api+json, rendering raw body");
  // A filter or template is never skipped: printing the whole body would
  // pass for its result.
  if (o.Output->Shapes()) {
    auto doc = format::NewJSONDisplayer(resp->Body);
    if (!doc)
      return errors::Fail(Errorf("cannot apply %s: the response is not JSON (content type %q)",
                                 o.Output->JQFilter().empty() ? "--template" : "--jq", contentType));
    return o.Output->Display(*doc);
  }
  // Anything else is written to standard output as received.
  return io.Out().Write(resp->Body);
}

}  // namespace draxl::commands::api
