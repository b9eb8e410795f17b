#include "commands/api/api.h"

namespace draxl::commands::api {

std::shared_ptr<cmd::Command> NewCmdAPI(cmd::Invocation&) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "api";
  c->ShortHelp = "Perform any API request";
  c->LongHelp = "Performs any API request.";
  c->Args.Args = {{"PATH", "API path or URL. Supports {name} path parameter name resolution"}};
  c->RunF = [](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    return errors::Fail(errors::New("this command is not available yet"));
  };
  return c;
}

}  // namespace draxl::commands::api
