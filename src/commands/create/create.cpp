#include "commands/create/create.h"

namespace draxl::commands::create {

std::shared_ptr<cmd::Command> NewCmdCreate(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "create";
  c->ShortHelp = "Create resources.";
  c->LongHelp = "Create resources.";
  c->Args.Validate = cmd::ArbitraryArgs;
  c->RunF = [](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    return errors::Fail(errors::New("this command is not available yet"));
  };
  return c;
}

}  // namespace draxl::commands::create
