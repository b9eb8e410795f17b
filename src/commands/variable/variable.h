// The `variable` command group and `variable import`: variables of a
// variable file and of the process environment uploaded into a workspace or
// a variable set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "pkg/client/client.h"
#include "pkg/cmd/invocation.h"
#include "pkg/iostreams/iostreams.h"

namespace draxl::commands::variable {

std::shared_ptr<cmd::Command> NewCmdVariable(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdVariableImport(cmd::Invocation& inv);

// "variable set named %q was not found": the lookup answered and no set has
// that name. Only this failure lets a dry run report the set's creation.
extern const errors::Error ErrVariableSetNotFound;

struct ImportOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::string VLVarsFileToImport;
  std::shared_ptr<client::Client> Client;
  std::vector<std::string> Env;
  std::string VariableSetName;
  std::string Organization;
  std::string Workspace;
  bool Overwrite = false;
  bool DryRun = false;
};

errors::Status runVariableImport(const context::Context& ctx, ImportOpts& opts);

// `err` with every occurrence of `secret` in its text replaced, keeping the
// kind (and exit status) of an API error.
errors::Error redactSecret(const errors::Error& err, const std::string& secret);

}  // namespace draxl::commands::variable
