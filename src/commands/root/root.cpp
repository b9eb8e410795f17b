/*
 * Builds the top-level draxl command as a group holding every command family (api, get, create,
 * run, auth, variable, profile, harness and completion), each built from the same invocation. The
 * group's long help goes through cmdutil::LongHelp. cmd::ConfigureRootCommand is applied to the
 * finished group before it is returned.
 */
#include "commands/root/root.h"

#include "commands/api/api.h"
#include "commands/auth/auth.h"
#include "commands/cmdutil/cmdutil.h"
#include "commands/completion/completion.h"
#include "commands/create/create.h"
#include "commands/get/get.h"
#include "commands/harness/harness.h"
#include "commands/profile/profile.h"
#include "commands/run/run.h"
#include "commands/variable/variable.h"

namespace draxl::commands::root {

std::shared_ptr<cmd::Command> NewCmdRoot(cmd::Invocation& inv) {
  auto c = cmd::NewGroup(
      "draxl", "Interact with Zarn Vorlent and Vorlent Enterprise.",
      cmdutil::LongHelp(inv, R"(
          The draxl command-line interface (CLI) is a unified tool for managing Zarn Vorlent and Vorlent Enterprise
          from the command line.
      )"),
      {api::NewCmdAPI(inv), get::NewCmdGet(inv), create::NewCmdCreate(inv), run::NewCmdRun(inv), auth::NewCmdAuth(inv),
       variable::NewCmdVariable(inv), profile::NewCmdProfile(inv), harness::NewCmdHarness(inv),
       completion::NewCmdCompletion(inv)});
  cmd::ConfigureRootCommand(inv, *c);
  return c;
}

}  // namespace draxl::commands::root
