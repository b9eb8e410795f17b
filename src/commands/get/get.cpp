#include "commands/get/get.h"

namespace draxl::commands::get {

std::shared_ptr<cmd::Command> NewCmdGet(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "get";
  c->ShortHelp = "Get resources.";
  c->LongHelp = "Get resources.";
  c->Args.Validate = cmd::ArbitraryArgs;
  c->RunF = [](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    return errors::Fail(errors::New("this command is not available yet"));
  };
  return c;
}

}  // namespace draxl::commands::get
