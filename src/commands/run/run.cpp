/*
 * Builds the `run` command group from its three subcommands and the --organization flag they
 * share. The flag writes into a string the caller owns, so that string must outlive parsing.
 */
#include "commands/run/run.h"

#include "commands/cmdutil/cmdutil.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::commands::run {

std::shared_ptr<cmd::Command> NewCmdRun(cmd::Invocation& inv) {
  return cmd::NewGroup(
      "run", "Inspect and manage runs.",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl run" }} command group lets you diagnose and start
          Vorlent runs in Zarn Vorlent and Vorlent Enterprise.
      )"),
      {NewCmdRunStatus(inv), NewCmdRunStart(inv), NewCmdRunStatusSample(inv)});
}

std::shared_ptr<cmd::Flag> organizationFlag(std::string* target) {
  return cmd::NewFlag("organization", "Organization name (defaults to profile or vorlent cloud config context)",
                      flagvalue::String(target));
}

}  // namespace draxl::commands::run
