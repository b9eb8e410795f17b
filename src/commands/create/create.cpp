/*
 * Builds the create command: a RESOURCE type, the -o, -a and -i flags plus the shared exchange
 * flags, and a run that api::RequestRun hands a client. The run looks the type up in the resource
 * registry and demands a create path and exactly one of -a or -i. It resolves the organization
 * only when the path needs one, then sends a POST through api::RunAPI under the shutdown context.
 */
#include "commands/create/create.h"

#include "commands/api/glue.h"
#include "commands/api/runapi.h"
#include "commands/cmdutil/cmdutil.h"
#include "commands/get/get.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/resource/resource.h"

namespace draxl::commands::create {

using strfmt::Errorf;

namespace {

// Held by shared_ptr so the flag bindings and the run lambda keep using the same storage after
// NewCmdCreate returns.
struct CreateFlags {
  std::string Organization;
  std::map<std::string, std::string> Attributes;
  std::string Input;
  api::ExchangeFlags Exchange;
};

}  // namespace

std::shared_ptr<cmd::Command> NewCmdCreate(cmd::Invocation& inv) {
  auto fl = std::make_shared<CreateFlags>();
  auto c = cmd::NewCommand("create", "Create a resource", cmdutil::LongHelp(inv, R"(
      The {{ Bold "draxl create" }} command creates a new resource via the API.

      Give attributes with -a key=value (repeatable), or a raw JSON:API request body with -i:
      the body itself, a file name, or - to read the body from standard input.

      -a only sets data.attributes. Resources that need a relationships block
      (such as variable sets and policy sets) must use -i with a full JSON:API request body.
  )"));
  c->Args.Args = {{"RESOURCE", "resource type to create (e.g. workspace, project)"}};
  c->Args.Autocomplete = [](const dispatch::CompletionArgs&) { return resource::CreatableNames(); };

  c->Flags.Local = {
      cmd::NewFlag("organization", "Organization name (defaults to profile or vorlent cloud config context)",
                   flagvalue::String(&fl->Organization)).Shorthand("o"),
      cmd::NewFlag("attribute", "Attribute for the JSON:API request body (repeatable)",
                   flagvalue::StringMap(&fl->Attributes)).Shorthand("a").Display("KEY=VALUE").Repeatable(),
      cmd::NewFlag("input", "Raw JSON request body (or - to read from stdin)", flagvalue::String(&fl->Input))
          .Shorthand("i").Display("BODY"),
  };
  // The exchange flags are added after the three local ones.
  for (auto& f : fl->Exchange.Flags()) c->Flags.Local.push_back(std::move(f));
  c->Examples = {
      {"Create a workspace using attributes", "$ draxl create workspace -a name=my-workspace"},
      // --input takes the body itself, "-" or a file name.
      {"Create a workspace from a JSON file", "$ draxl create workspace -i workspace.json"},
      {"Create a project with inline JSON",
       "$ draxl create project -i '{\"data\":{\"type\":\"projects\",\"attributes\":{\"name\":\"my-project\"}}}'"},
  };

  c->RunF = api::RequestRun(inv, [fl, &inv](cmd::Command& self, const std::vector<std::string>& args,
                                             std::shared_ptr<client::Client> client) -> errors::Status {

    const auto* rt = resource::Find(args[0]);
    if (!rt) return errors::Fail(get::unknownResourceType(args[0]));
    if (rt->CreatePath.empty()) return errors::Fail(Errorf("create is not supported for %s", rt->Name));
    // Exactly one body source is allowed; neither or both is refused before any path is built.
    if (fl->Attributes.empty() && fl->Input.empty())
      return errors::Fail(errors::New("provide attributes with -a key=value or a request body with -i"));
    if (!fl->Attributes.empty() && !fl->Input.empty())
      return errors::Fail(errors::New("cannot use both -a (attributes) and -i (input body); choose one"));

    std::string org;
    // Without the placeholder, org stays "" and no organization is looked up; ResolvePath then
    // returns the path unchanged.
    if (rt->CreatePath.find("{organization_name}") != std::string::npos)
      org = cmd::ResolveOrganization(inv, fl->Organization);
    auto path = cmdutil::ResolvePath(rt->CreatePath, org);
    if (!path) return errors::Fail(path.error());
    auto o = api::NewShortcutOpts(inv, self, client, *path);
    if (!o) return errors::Fail(o.error());
    o->Method = "POST";
    o->InputRequest = fl->Input;
    o->Attributes = fl->Attributes;
    // The type name goes along only with -a attributes; with -i the options carry no resource
    // type.
    if (!fl->Attributes.empty()) o->ResourceType = rt->Name;
    // ApplyTo runs after all the fields above are set.
    fl->Exchange.ApplyTo(*o);
    return api::RunAPI(inv.ShutdownCtx, *o);
  });
  return c;
}

}  // namespace draxl::commands::create
