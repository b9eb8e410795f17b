/*
 * Builds the `api` command, which turns a path, which may hold {name} placeholders, plus flags
 * into one request and hands it to RunAPI. Flag values land in a shared APIFlags record that the
 * run closure reads later. Placeholders are handled in three steps: parsePathParams pairs each
 * placeholder with the collection segment before it, resolvePathParamsFromContext fills
 * organization and workspace defaults and turns names into identifiers, and substitutePathParams
 * writes the encoded values into the path. The filled path is resolved against the client's base
 * URL, copied into Opts with the other flags, and a 404 or 405 failure may come back wrapped with
 * hints from the API description.
 */
#include "commands/api/api.h"

#include <cstring>

#include "lib/strfmt/strfmt.h"
#include "lib/tabwriter/tabwriter.h"
#include "lib/text/text.h"
#include "commands/api/glue.h"
#include "commands/api/schema.h"
#include "commands/cmdutil/cmdutil.h"
#include "pkg/execsession/execsession.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/client/resolve.h"
#include "pkg/openapi/openapi.h"
#include "pkg/resource/resource.h"

namespace draxl::commands::api {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

// Flag values of one invocation of `api`.
struct APIFlags {
  // Raw "name: value" entries; RunAPI splits and checks them later with parseHeaders.
  std::vector<std::string> Headers;
  std::string Input, Method, Type;
  bool All = false;
  // A PageSize of 0 sends no page[size]. RunAPI only sends page[number] when the value is above 1.
  int PageSize = 0, PageNumber = 1;
  // Attributes imply POST when no method is given. Fields become query parameters. PathParams are
  // copied for each run, so resolution never changes the flag values.
  std::map<std::string, std::string> Attributes, Fields, PathParams;
  // Holds --include and --verbose, which are appended to the local flags and copied into Opts
  // through ApplyTo.
  ExchangeFlags Exchange;
};

// A 404 or 405 for a request that the API description does not describe
// gets the nearest operations it does describe, and a 405 the methods it
// lists for the path.
errors::Error withPathHint(cmd::Invocation& inv, const Opts& o, errors::Error err) {
  // Any other error, such as a transport failure or another status, is returned untouched.
  auto* ae = err.As<client::APIError>();
  if (!ae || (ae->StatusCode != 404 && ae->StatusCode != 405)) return err;
  auto base = clientBaseURL(*o.Client);
  // Hints are only given for the client's own host. An absolute URL to some other host keeps its
  // plain error.
  if (!base || o.Url.Host != base->Host) return err;
  // The path relative to the API base. For example, "/api/v2/foo" with base "/api/v2" gives
  // "/foo". A path outside the base gets no hint.
  auto rel = apiRelativePath(o.Url.Path, o.BasePath);
  if (!rel) return err;
  auto schema = openapi::SchemaFactory(&inv);
  auto h = openapi::HintForRequest(*schema, o.Method, *rel, 3);
  // When the description already covers this method and path, the service's error is left to speak
  // alone.
  if (h.Known) return err;
  std::string hint;
  if (ae->StatusCode == 405 && !h.Methods.empty()) {
    std::string methods;
    // Joins the listed methods with ", ", for example "GET, PATCH".
    for (const auto& m : h.Methods) methods += (methods.empty() ? "" : ", ") + m;
    hint += Sprintf("The API description lists %s for %s.\n", methods, *rel);
  }
  if (!h.Nearest.empty()) {
    std::string rows;
    // Tab-separated columns that tabwriter::Align lines up under the heading.
    for (const auto& op : h.Nearest) rows += Sprintf("  %s\t%s\t%s\n", op.Method, op.Path, op.OperationID());
    hint += "Nearest operations in the API description:\n" + tabwriter::Align(rows, {0, 2, ' '});
  }
  // Neither methods nor nearest operations were found, so a bare heading is not added.
  if (hint.empty()) return err;
  // A hosted copy of the document is the service's text.
  return errors::Make<cmd::HintedError>(std::move(err), text::StripControls(hint));
}

}  // namespace

// Walks the '/'-separated segments. Empty segments from leading, doubled or trailing slashes are
// skipped without changing prev. For example,
// "/organizations/{organization}/workspaces/{workspace}" gives {organization: "organizations",
// workspace: "workspaces"}. A placeholder at the start of the path maps to "", and a repeated name
// keeps its last pairing.
std::map<std::string, std::string> parsePathParams(std::string_view path) {
  std::map<std::string, std::string> out;
  std::string prev;
  std::size_t start = 0;
  // The `<=` lets the text after the last slash be read as the final segment.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    start = end + 1;
    if (seg.empty()) continue;
    // "{}" is too short to be a placeholder, so it is treated as an ordinary segment.
    if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
      out[std::string(seg.substr(1, seg.size() - 2))] = prev;
    }
    // prev is set for placeholders too. In "/a/{x}/{y}", y is paired with "{x}", not "a".
    prev = std::string(seg);
  }
  return out;
}

// Text between placeholders is copied as it is. A '{' without a later '}' ends the scan, and the
// rest is copied literally. For example, "/workspaces/{workspace}/runs" with workspace=ws-1
// becomes "/workspaces/ws-1/runs". The first unresolved placeholder aborts the whole substitution.
errors::Result<std::string> substitutePathParams(std::string_view path, const std::map<std::string, std::string>& params) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto open = path.find('{', i);
    if (open == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    auto close = path.find('}', open);
    if (close == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    out.append(path.substr(i, open - i));
    std::string name(path.substr(open + 1, close - open - 1));
    auto it = params.find(name);
    // An empty value counts as missing, so a -p key given without a value still reports the
    // placeholder.
    if (it == params.end() || it->second.empty()) {
      return errors::Fail(Errorf("unresolved path param {%s}; use -p '%s=VALUE'", name, name));
    }
    // Each value goes through EncodePathParam, whose failure is returned as the error.
    auto enc = client::EncodePathParam(name, it->second);
    if (!enc) return errors::Fail(enc.error());
    out += *enc;
    // Scanning resumes just after the '}' so that placeholder's text is not copied.
    i = close + 1;
  }
  return out;
}

// Three passes in a fixed order. Organizations come first because workspace names and name lookups
// need an organization. Workspaces come second, and the name-to-identifier conversion comes last,
// over all placeholders. The caller's params are updated in place, so resolved identifiers reach
// Opts.PathParams.
errors::Result<std::string> resolvePathParamsFromContext(std::string_view path, std::map<std::string, std::string>& params,
                                                         const PathContext& pc) {
  auto segments = parsePathParams(path);
  // The outer optional records whether pc.Cloud has run; the inner one holds its answer, which may
  // be empty. The cloud block is therefore read at most once per call, and only when some step
  // needs it.
  std::optional<std::optional<std::pair<std::string, std::string>>> cloudCache;
  auto cloud = [&]() -> const std::optional<std::pair<std::string, std::string>>& {
    if (!cloudCache) cloudCache = pc.Cloud ? pc.Cloud() : std::nullopt;
    return *cloudCache;
  };
  // The profile's organization takes precedence over the cloud block's.
  auto fallbackOrg = [&]() -> std::string {
    if (!pc.ProfileOrganization.empty()) return pc.ProfileOrganization;
    if (cloud()) return cloud()->first;
    return "";
  };

  std::string org;
  // Every organizations placeholder without a value gets the fallback. If several exist, org ends
  // up as the value of the last one in the map's key order.
  for (const auto& [name, seg] : segments) {
    if (seg != "organizations") continue;
    if (auto it = params.find(name); it != params.end() && !it->second.empty()) {
      org = it->second;
    } else {
      std::string o = fallbackOrg();
      if (!o.empty()) {
        params[name] = o;
        org = o;
      }
    }
  }
  // A path with no organizations placeholder still needs an organization to look up names, so the
  // fallback is used.
  if (org.empty()) org = fallbackOrg();

  // Workspace defaults come only from the cloud block, never from the profile.
  for (const auto& [name, seg] : segments) {
    if (seg != "workspaces") continue;
    if (auto it = params.find(name); it != params.end() && !it->second.empty()) continue;
    if (cloud() && !cloud()->second.empty()) params[name] = cloud()->second;
  }

  for (const auto& [name, seg] : segments) {
    auto it = params.find(name);
    if (it == params.end() || it->second.empty()) continue;
    const resource::ResourceType* rt = nullptr;
    // Scans every resource type; if several match, the last one wins. Types not marked Resolvable
    // are passed over.
    for (const auto& r : resource::All()) {
      if (r.Name == seg && r.Resolvable) rt = &r;
    }
    if (!rt) continue;
    // A value that already starts with the type's identifier prefix, such as ws- for workspaces,
    // is used as it is.
    if (!rt->IDPrefix.empty() && it->second.starts_with(rt->IDPrefix)) continue;
    if (org.empty()) {
      return errors::Fail(Errorf(
          "organization required to resolve %s name %q; configure a profile or use -p with an organization param", seg,
          it->second));
    }
    // Without a lookup function, any name that needs resolving is reported as not found.
    if (!pc.Lookup) return errors::Fail(Errorf("%s named %q not found in organization %q", seg, it->second, org));
    auto id = pc.Lookup(seg, org, it->second);
    if (!id) return errors::Fail(id.error());
    // An empty identifier is rejected here. Otherwise substitutePathParams would report the
    // placeholder as unresolved, which would be misleading.
    if (id->empty()) return errors::Fail(Errorf("%s %q resolved to nil ID", seg, it->second));
    it->second = *id;
  }
  return substitutePathParams(path, params);
}

errors::Result<URL> resolveRequestURL(const URL& base, std::string_view path) {
  URL u;
  if (path.starts_with("http://") || path.starts_with("https://")) {
    auto p = ParseURL(path);
    if (!p) return errors::Fail(Errorf("invalid input path/URL %q", path));
    u = *p;
  } else {
    std::string p(path);
    if (p.empty() || p[0] != '/') p = "/" + p;
    std::string basePath = base.Path;
    while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
    auto full = ParseURL(base.Scheme + "://" + base.Host + basePath + p);
    if (!full) return errors::Fail(Errorf("invalid input path/URL %q", path));
    u = *full;
  }
  if (u.Scheme != "https") return errors::Fail(Errorf("invalid input path/URL %q: must use https scheme", path));
  return u;
}

// fl is shared by the flag bindings and the run closure, so values parsed into it are seen at run
// time. inv is captured by reference and must outlive the command.
std::shared_ptr<cmd::Command> NewCmdAPI(cmd::Invocation& inv) {
  auto fl = std::make_shared<APIFlags>();
  auto c = cmd::NewCommand("api", "Perform any API request", cmdutil::LongHelp(inv, R"(
      The {{ Bold "draxl api" }} command performs any Zarn Vorlent API v2 request.

      Use {name} placeholders for path parameters and -p to set their values:

        draxl api /workspaces/{workspace}/runs -p workspace=my-workspace

      Organization resolves automatically from the active profile or local Vorlent cloud config.
      Workspaces, teams, projects, and varsets resolve from name to ID.
      Values that already look like IDs (ws-, team-, prj-, varset- prefixes) are used directly.
  )"));
  c->Args.Args = {{"PATH", "API path or URL. Supports {name} path parameter name resolution"}};
  // The embedded document is loaded only when completion asks for paths.
  c->Args.Autocomplete = [](const dispatch::CompletionArgs&) { return openapi::LoadEmbeddedSchema()->PathKeys(); };

  c->Flags.Local = {
      cmd::NewFlag("header", "Request header", flagvalue::StringSlice(&fl->Headers))
          .Shorthand("H").Display("'name: value'").Repeatable(),
      cmd::NewFlag("input", "Raw JSON request body (or - to read from stdin)", flagvalue::String(&fl->Input))
          .Shorthand("i").Display("BODY"),
      cmd::NewFlag("method", "HTTP method to use (e.g. GET, POST, etc.)", flagvalue::String(&fl->Method))
          .Shorthand("X").Display("METHOD"),
      cmd::NewFlag("type",
                   "Resource type for --attribute JSON:API request bodies. This value is inferred from the path "
                   "whenever possible.",
                   flagvalue::String(&fl->Type)).Shorthand("t").Display("JSON:API TYPE"),
      cmd::NewFlag(
          "all", Sprintf("Fetch all records. May be slow for large amounts of data. Limited to %d records.", kPageCap),
          flagvalue::Bool(&fl->All)).Boolean(),
      cmd::NewFlag("page-size",
                   "Limit the number of records to return. Default varies by resource. Ignored if --all is set.",
                   flagvalue::Int(&fl->PageSize, 0)).Shorthand("s"),
      cmd::NewFlag("page-number", "Page number to return. Ignored if --all is set. Default is 1.",
                   flagvalue::Int(&fl->PageNumber, 1)).Shorthand("n"),
      cmd::NewFlag("attribute", "Attribute for JSON:API request bodies. Implies POST method.",
                   flagvalue::StringMap(&fl->Attributes)).Shorthand("a").Display("ATTRIBUTE=VALUE").Repeatable(),
      cmd::NewFlag("field", "Add a query parameter to the request URL", flagvalue::StringMap(&fl->Fields))
          .Shorthand("f").Display("KEY=VALUE").Repeatable(),
      cmd::NewFlag("pathparam",
                   "Provide a hint for path parameter resolution. The VLE API typically requires a resource ID for "
                   "resource-specific requests. Use of the --pathparam flag allows automatic resolution to resource "
                   "ID from name (workspaces, teams, projects, varsets). This flag can be used to specify an "
                   "organization and workspace, but these resource IDs will also be automatically resolved from the "
                   "active profile or local Vorlent config if either is present.",
                   flagvalue::StringMap(&fl->PathParams)).Shorthand("p").Display("KEY=VALUE").Repeatable(),
  };
  // Appends --include and --verbose, which are bound to fl->Exchange.
  for (auto& f : fl->Exchange.Flags()) c->Flags.Local.push_back(std::move(f));

  c->Examples = {
      {"List workspaces in the active profile's organization", "$ draxl api /organizations/{organization}/workspaces"},
      {"List runs for a workspace by name (resolved to ID)",
       "$ draxl api /workspaces/{workspace}/runs -p workspace=my-workspace"},
      {"Use a known ID directly (no resolution)", "$ draxl api /workspaces/{workspace}/runs -p workspace=ws-abc123"},
      {"Create a project using attributes", "$ draxl api /projects -a name=myproject"},
      {"Add remote state consumer",
       "$ draxl api /workspaces/{workspace}/remote-state-consumers -p 'workspace=my-workspace' -i '{\n"
       "  \"data\": [\n"
       "    { \"type\": \"workspaces\", \"id\": \"ws-abc123\" }\n"
       "  ]\n"
       "}'"},
      {"Create a workspace variable using a JSON:API request body",
       "$ draxl api /vars -i '{\n"
       "  \"data\": {\n"
       "    \"type\": \"vars\",\n"
       "    \"attributes\": {\n"
       "      \"key\": \"AWS_REGION\",\n"
       "      \"value\": \"us-east-1\",\n"
       "      \"category\": \"env\",\n"
       "      \"sensitive\": true\n"
       "    },\n"
       "    \"relationships\": {\n"
       "      \"workspace\": {\n"
       "        \"data\": { \"type\": \"workspaces\", \"id\": \"ws-abc123\" }\n"
       "      }\n"
       "    }\n"
       "  }\n"
       "}'"},
  };

  c->RunF = RequestRun(inv, [fl, &inv](cmd::Command& self, const std::vector<std::string>& args,
                                        std::shared_ptr<client::Client> client) -> errors::Status {
    // Name lookups are part of the exchange too.
    if (fl->Exchange.Verbose) showExchanges(*client, self.getIO());

    // args[0] always exists, because RequestRun answers with usage when no arguments are given.
    std::string path = args[0];
    std::map<std::string, std::string> params = fl->PathParams;
    // Paths without '{' skip resolution, so no cloud block is read and no lookup is sent.
    if (path.find('{') != std::string::npos) {
      PathContext pc;
      pc.ProfileOrganization = inv.Profile ? inv.Profile->DefaultOrganization : "";
      pc.Cloud = makeCloudLookup();
      // Lookups go through the same client, so --verbose also shows them.
      pc.Lookup = makeNameLookup(inv.ShutdownCtx, client);
      auto resolved = resolvePathParamsFromContext(path, params, pc);
      if (!resolved) return errors::Fail(resolved.error());
      path = *resolved;
    }
    auto base = clientBaseURL(*client);
    if (!base) return errors::Fail(base.error());
    auto url = resolveRequestURL(*base, path);
    if (!url) return errors::Fail(url.error());

    // Starts from the invocation's streams, outputter, dry-run and quiet switches, then copies in
    // this command's flags.
    Opts o = RequestOpts(inv, self, client, *base, *url);
    o.Headers = fl->Headers;
    o.Attributes = fl->Attributes;
    o.Query = fl->Fields;
    o.PathParams = params;
    o.InputRequest = fl->Input;
    o.Method = fl->Method;
    o.ResourceType = fl->Type;
    o.All = fl->All;
    o.PageSize = fl->PageSize;
    o.PageNumber = fl->PageNumber;
    fl->Exchange.ApplyTo(o);
    // When a session store exists, DELETE can be authorized by it. Otherwise Authorizer stays
    // null, and RunAPI prompts or refuses.
    if (auto store = execsession::DefaultStore()) {
      auto a = std::make_shared<execsession::EnvAuthorizer>();
      a->Store = std::make_shared<execsession::Store>(*store);
      o.Authorizer = a;
    }
    auto st = RunAPI(inv.ShutdownCtx, o);
    // Only failures of the request itself get the path hint. Earlier failures, such as resolution
    // or URL errors, are returned as they are.
    if (!st) return errors::Fail(withPathHint(inv, o, st.error()));
    return {};
  });
  c->AddChild(NewCmdAPISchema(inv));
  return c;
}

}  // namespace draxl::commands::api
