#include "commands/root/root.h"

#include "commands/api/api.h"
#include "commands/auth/auth.h"
#include "commands/completion/completion.h"
#include "commands/create/create.h"
#include "commands/get/get.h"
#include "commands/harness/harness.h"
#include "commands/profile/profile.h"
#include "commands/run/run.h"
#include "commands/variable/variable.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::commands::root {

std::shared_ptr<cmd::Command> NewCmdRoot(cmd::Invocation& inv) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "draxl";
  c->ShortHelp = "Interact with Zarn Vorlent and Vorlent Enterprise.";
  c->LongHelp = strfmt::Sprintf(
      "The %s command-line interface (CLI) is a unified tool for managing Zarn Vorlent and Vorlent Enterprise from "
      "the command line.",
      "draxl");
  c->AddChild(api::NewCmdAPI(inv));
  c->AddChild(get::NewCmdGet(inv));
  c->AddChild(create::NewCmdCreate(inv));
  c->AddChild(run::NewCmdRun(inv));
  c->AddChild(auth::NewCmdAuth(inv));
  c->AddChild(variable::NewCmdVariable(inv));
  c->AddChild(profile::NewCmdProfile(inv));
  c->AddChild(harness::NewCmdHarness(inv));
  c->AddChild(completion::NewCmdCompletion(inv));
  cmd::ConfigureRootCommand(inv, *c);
  return c;
}

}  // namespace draxl::commands::root
