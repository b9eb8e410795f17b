#include "commands/run/run.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "run";
  c->ShortHelp = "Inspect and manage runs.";
  c->LongHelp = "Inspect and manage runs.";
  return c;
}

}  // namespace draxl::commands::run
