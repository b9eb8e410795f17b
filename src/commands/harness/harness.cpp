#include "commands/harness/harness.h"

namespace draxl::commands::harness {

std::shared_ptr<cmd::Command> NewCmdHarness(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "harness";
  c->ShortHelp = "Install coding agent skills and see agent context.";
  c->LongHelp = "Install coding agent skills and see agent context.";
  return c;
}

}  // namespace draxl::commands::harness
