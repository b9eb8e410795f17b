#include "commands/profile/profiles/profiles.h"

#include "pkg/flagvalue/flagvalue.h"

namespace draxl::commands::profile::profiles {

struct RenameOpts {
  std::string ExistingName;
  std::string NewName;
};

std::shared_ptr<cmd::Command> NewCmdProfiles(cmd::Invocation& inv) {
  auto c = std::make_shared<cmd::Command>();
  c->Name = "profiles";
  c->ShortHelp = "Manage configuration profiles.";
  c->LongHelp = c->ShortHelp;
  c->NoAuthRequired = true;
  c->AddChild(NewCmdRename(inv));
  return c;
}

std::shared_ptr<cmd::Command> NewCmdRename(cmd::Invocation&) {
  auto opts = std::make_shared<RenameOpts>();
  auto c = std::make_shared<cmd::Command>();
  c->Name = "rename";
  c->ShortHelp = "Rename an existing profile.";
  c->LongHelp = c->ShortHelp;
  c->NoAuthRequired = true;
  c->Args.Args = {{"NAME", "The name of the profile to rename."}};
  auto f = std::make_shared<cmd::Flag>();
  f->Name = "new_name";
  f->DisplayValue = "NEW_NAME";
  f->Description = "Specifies the new name of the profile.";
  f->Required = true;
  f->Value = flagvalue::String(&opts->NewName);
  c->Flags.Local.push_back(f);
  c->RunF = [opts](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    return errors::Fail(errors::New("this command is not available yet"));
  };
  return c;
}

}  // namespace draxl::commands::profile::profiles
