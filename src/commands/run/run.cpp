#include "commands/run/run.h"

#include "pkg/heredoc/heredoc.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation& inv) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "run";
  c->ShortHelp = "Inspect and manage runs.";
  c->LongHelp = heredoc::New(inv.IO).Mustf(
      "The {{ template \"mdCodeOrBold\" \"%s run\" }} command group lets you diagnose and start\n"
      "Vorlent runs in Zarn Vorlent and Vorlent Enterprise.",
      "draxl");
  c->AddChild(NewCmdRunStatus(inv));
  c->AddChild(NewCmdRunStart(inv));
  c->AddChild(NewCmdRunStatusSample(inv));
  return c;
}

std::shared_ptr<cmd::Flag> organizationFlag(std::string* target) {
  return cmd::NewFlag("organization", "Organization name (defaults to profile or vorlent cloud config context)",
                      flagvalue::String(target));
}

}  // namespace draxl::commands::run
