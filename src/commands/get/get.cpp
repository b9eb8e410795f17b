/*
 * Builds the get command and turns its one or two arguments into an API path. pathForArgs accepts
 * a type and an ID, where the ID must carry the type's prefix. It also accepts a lone type name,
 * which lists, and a lone ID matched by prefix. Anything else fails, with a hint when it only has
 * the shape of an ID. IDs and organizations enter paths as encoded segments, and the run sends a
 * GET with the paging flags through api::RunAPI.
 */
#include "commands/get/get.h"

#include <cctype>

#include "commands/api/glue.h"
#include "commands/api/runapi.h"
#include "commands/cmdutil/cmdutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/resolve.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/resource/resource.h"

namespace draxl::commands::get {

using strfmt::Errorf;

namespace {

// The shape of a service identifier, "^[a-z]{2,10}-[a-zA-Z0-9]{6,}": 2 to
// 10 lower-case letters, a hyphen, six or more letters or digits.
bool looksLikeID(std::string_view s) {
  // For "ws-abc123" the letters number 2 and six characters follow, so it matches; "ws-abc12" has
  // five and does not. Counting stops at the first non-alphanumeric character, and the rest is not
  // checked.
  std::size_t i = 0;
  while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
  if (i < 2 || i > 10 || i >= s.size() || s[i] != '-') return false;
  std::size_t n = 0;
  for (++i; i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])); ++i) ++n;
  return n >= 6;
}

// GetPath with every "{id}" replaced by the identifier as one path segment,
// so an identifier can never reach another path.
errors::Result<std::string> fetchPath(const resource::ResourceType& rt, const std::string& id) {
  if (rt.GetPath.empty()) return errors::Fail(Errorf("get is not supported for %s", rt.Name));
  auto enc = client::EncodePathParam("id", id);
  if (!enc) return errors::Fail(enc.error());
  std::string out = rt.GetPath;
  static const std::string placeholder = "{id}";
  // The search resumes after the inserted text so it is not scanned again.
  for (auto p = out.find(placeholder); p != std::string::npos; p = out.find(placeholder, p + enc->size()))
    out.replace(p, placeholder.size(), *enc);
  return out;
}

errors::Result<std::string> listPath(const resource::ResourceType& rt,
                                     const std::function<std::string()>& organization) {
  if (rt.ListPath.empty()) return errors::Fail(Errorf("listing is not supported for %s", rt.Name));
  bool needsOrg = rt.ListPath.find("{organization_name}") != std::string::npos;
  // The organization callback is called only when the path needs it and the callback is set.
  // Otherwise "" goes in, and a path that needs an organization fails with the
  // organization-required message.
  return cmdutil::ResolvePath(rt.ListPath, needsOrg && organization ? organization() : "");
}

// Defaults match the flag defaults: page size 0 and page 1.
struct GetFlags {
  std::string Organization;
  bool All = false;
  int PageSize = 0;
  int PageNumber = 1;
  api::ExchangeFlags Exchange;
};

}  // namespace

errors::Error unknownResourceType(std::string_view name) {
  std::string list;
  // Names are joined with ", " in registry order.
  for (const auto& n : resource::Names()) list += (list.empty() ? "" : ", ") + n;
  return Errorf("unknown resource type: %q\nAvailable resources: %s", name, list);
}

errors::Result<std::string> pathForArgs(const std::vector<std::string>& args,
                                        const std::function<std::string()>& organization) {
  // Two arguments are a type and an ID.
  if (args.size() == 2) {
    const auto* rt = resource::Find(args[0]);
    if (!rt) return errors::Fail(unknownResourceType(args[0]));
    if (rt->GetPath.empty()) return errors::Fail(Errorf("get is not supported for %s", rt->Name));
    // Checked only when the type declares a prefix; a mismatch is refused before any request.
    if (!rt->IDPrefix.empty() && !args[1].starts_with(rt->IDPrefix))
      return errors::Fail(Errorf("ID %q does not look like a %s resource (expected prefix %q)", args[1], args[0],
                                 rt->IDPrefix));
    return fetchPath(*rt, args[1]);
  }
  const std::string& arg = args.at(0);
  // A type name wins over a prefix match, so a lone argument that is a registry name always lists.
  if (const auto* rt = resource::Find(arg)) return listPath(*rt, organization);
  // The first registry entry whose prefix the argument starts with decides the type.
  for (const auto& rt : resource::All())
    if (!rt.IDPrefix.empty() && arg.starts_with(rt.IDPrefix)) return fetchPath(rt, arg);
  if (looksLikeID(arg))
    return errors::Fail(Errorf(
        "unrecognized ID prefix in %q\nKnown prefixes resolve automatically \u2014 use `api /path/{id}` for other "
        "resource types",
        arg));
  return errors::Fail(unknownResourceType(arg));
}

std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation& inv) {
  auto fl = std::make_shared<GetFlags>();
  auto c = cmd::NewCommand("get", "Get or list a resource", cmdutil::LongHelp(inv, R"(
      The {{ Bold "draxl get" }} command fetches a single resource by ID or lists resources by type.

      Give a resource type name such as workspaces to list that type in the organization,
      a resource ID such as ws-abc123 to fetch that resource (its prefix tells the type),
      or a type and an ID, as in {{ Bold "draxl get workspace ws-abc123" }},
      to fetch a resource whose type you name.
  )"));
  c->Args.Args = {{"RESOURCE_OR_ID", "resource type name or resource ID"},
                  {"ID", "resource ID (when first argument is the resource type)", true}};
  c->Args.Autocomplete = [](const dispatch::CompletionArgs&) { return resource::CompletionNames(); };

  c->Flags.Local = {
      cmd::NewFlag("organization", "Organization name (defaults to profile or vorlent cloud config context)",
                   flagvalue::String(&fl->Organization)).Shorthand("o"),
      cmd::NewFlag("all", "Paginate through all results", flagvalue::Bool(&fl->All)).Boolean(),
      cmd::NewFlag("page-size", "Number of results per page", flagvalue::Int(&fl->PageSize, 0))
          .Shorthand("s").Display("SIZE"),
      cmd::NewFlag("page-number", "Page number to fetch (1-indexed)", flagvalue::Int(&fl->PageNumber, 1))
          .Shorthand("n").Display("NUMBER"),
  };
  for (auto& f : fl->Exchange.Flags()) c->Flags.Local.push_back(std::move(f));
  c->Examples = {
      {"List all workspaces in the active organization", "$ draxl get workspaces"},
      {"Fetch a single workspace by ID", "$ draxl get ws-abc123"},
      {"Fetch a workspace by type and ID", "$ draxl get workspace ws-abc123"},
      {"List all workspaces (paginate through all pages)", "$ draxl get workspaces --all"},
  };

  c->RunF = api::RequestRun(inv, [fl, &inv](cmd::Command& self, const std::vector<std::string>& args,
                                             std::shared_ptr<client::Client> client) -> errors::Status {
    // Lazy, so ResolveOrganization runs only when a list path needs an organization.
    auto org = [&] { return cmd::ResolveOrganization(inv, fl->Organization); };
    auto path = pathForArgs(args, org);
    if (!path) return errors::Fail(path.error());
    auto o = api::NewShortcutOpts(inv, self, client, *path);
    if (!o) return errors::Fail(o.error());
    o->Method = "GET";
    // Paging values are passed for single fetches too.
    o->All = fl->All;
    o->PageSize = fl->PageSize;
    o->PageNumber = fl->PageNumber;
    fl->Exchange.ApplyTo(*o);
    return api::RunAPI(inv.ShutdownCtx, *o);
  });
  return c;
}

}  // namespace draxl::commands::get
