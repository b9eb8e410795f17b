#include "commands/profile/profile.h"

#include "commands/profile/profiles/profiles.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::commands::profile {

std::shared_ptr<cmd::Command> NewCmdProfile(cmd::Invocation& inv) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "profile";
  c->ShortHelp = strfmt::Sprintf("View and edit %s CLI configuration properties.", "draxl");
  c->LongHelp = c->ShortHelp;
  c->AddChild(profiles::NewCmdProfiles(inv));
  return c;
}

}  // namespace draxl::commands::profile
