#include "commands/auth/auth.h"

namespace draxl::commands::auth {

std::shared_ptr<cmd::Command> NewCmdAuth(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "auth";
  c->ShortHelp = "Authenticate with Zarn Vorlent.";
  c->LongHelp = "Authenticate with Zarn Vorlent.";
  return c;
}

}  // namespace draxl::commands::auth
