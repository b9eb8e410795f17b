#include "commands/variable/variable.h"

namespace draxl::commands::variable {

std::shared_ptr<cmd::Command> NewCmdVariable(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "variable";
  c->ShortHelp = "Manage variables in workspaces or variable sets.";
  c->LongHelp = "Manage variables in workspaces or variable sets.";
  return c;
}

}  // namespace draxl::commands::variable
