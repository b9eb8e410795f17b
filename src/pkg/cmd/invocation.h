// One run of the program: the terminal streams, the renderer, the process
// context, the parsed global flags and the profile.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/log/log.h"
#include "pkg/client/client.h"
#include "pkg/cmd/command.h"
#include "pkg/format/format.h"
#include "pkg/iostreams/iostreams.h"
#include "pkg/profile/profile.h"

namespace draxl::cmd {

// Marker errors, matched by identity.
extern const errors::Error ErrDisplayHelp;      // "help"
extern const errors::Error ErrDisplayUsage;     // "usage"
extern const errors::Error ErrUnderlyingError;  // "underlying error"

// Ends the program with Code (a child process's status, for example).
class ExitCodeError final : public errors::Cause {
 public:
  ExitCodeError(errors::Error err, int code) : Err(std::move(err)), Code(code) {}
  std::string Text() const override;
  const errors::Error* Unwrap() const override { return Err ? &Err : nullptr; }
  std::string TypeName() const override { return "*cmd.ExitCodeError"; }

  errors::Error Err;
  int Code;
};

// An error with advice after it: text, kind and exit status are those of the
// wrapped error; the hint follows the error's message on the unessential
// error stream, so --quiet leaves it out.
class HintedError final : public errors::Cause {
 public:
  HintedError(errors::Error err, std::string hint) : Err(std::move(err)), Hint(std::move(hint)) {}
  std::string Text() const override { return Err.Text(); }
  const errors::Error* Unwrap() const override { return &Err; }
  std::string TypeName() const override { return Err.TypeName(); }

  errors::Error Err;
  std::string Hint;  // whole lines, each ending in a line feed
};

struct GlobalFlags {
  bool parsed = false;
  std::string profile;
  bool json = false;
  bool markdown = false;
  bool noColor = false;
  std::string jq;
  int debug = 0;
  bool dryRun = false;
  bool Version = false;
  bool Quiet = false;
  std::string tmpl;                            // --template
  std::map<std::string, std::string> jqArgs;   // --jq-arg

  const std::string& Profile() const { return profile; }
  bool JSON() const { return json; }
  bool Markdown() const { return markdown; }
  bool NoColor() const { return noColor; }
  const std::string& JQ() const { return jq; }
  int Debug() const { return debug; }
  bool DryRun() const { return dryRun; }
};

class Invocation {
 public:
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<format::Outputter> Output;
  context::Context ShutdownCtx = context::Context::Background();
  std::shared_ptr<profile::Profile> Profile;

  // Only inside a command's run function; earlier is a programming error.
  GlobalFlags GetGlobalFlags() const;
  bool IsDryRun() const;
  bool IsQuiet() const;
  log::Level ResolveLogLevel() const;

  errors::Result<std::shared_ptr<client::Client>> NewAPIClient() const;

 private:
  friend void ConfigureRootCommand(Invocation&, Command&);
  friend errors::Status applyGlobalFlags(Invocation&);
  friend errors::Status rootPreRun(Invocation&, Command&, const std::vector<std::string>&);
  const GlobalFlags& checked() const;
  GlobalFlags flags;
};

// The run function of a command whose work is `run(ctx, *opts)`: the options
// take the invocation's parts that they have fields for (IO, Output,
// Profile, DryRun), then `takeArgs(*opts, args)` adds the arguments.
template <class Opts, class TakeArgs>
RunFunc RunWith(Invocation& inv, std::shared_ptr<Opts> opts, errors::Status (*run)(const context::Context&, Opts&),
                TakeArgs takeArgs) {
  return [&inv, opts, run, takeArgs](Command&, const std::vector<std::string>& args) -> errors::Status {
    if constexpr (requires { opts->IO; }) opts->IO = inv.IO;
    if constexpr (requires { opts->Output; }) opts->Output = inv.Output;
    if constexpr (requires { opts->Profile; }) opts->Profile = inv.Profile;
    if constexpr (requires { opts->DryRun; }) opts->DryRun = inv.IsDryRun();
    takeArgs(*opts, args);
    return run(inv.ShutdownCtx, *opts);
  };
}

// Warns on the unessential stream that the credentials file could not be
// read, when the profile has no token from elsewhere. For runs that need no
// token (help, version, "auth login"); the others fail with the error.
void WarnUnusableCredentials(const Invocation& inv);

// The organization and workspace named by the cloud block of the current
// directory's configuration.
struct LocalCloud {
  std::string Organization;
  std::string Workspace;
};
// None when there is no readable cloud block: that only means there is no
// fallback.
std::optional<LocalCloud> FindLocalCloud();

// The organization a command works in: the explicit value when non-empty,
// else the profile's default organization, else the local configuration's
// (looked up only then, when a lookup is given), else "".
std::string ResolveOrganization(const std::string& profileDefault, const std::string& explicitOrg,
                                const std::function<std::string()>& localOrganization = {});
// The same with the invocation's profile and the current directory.
std::string ResolveOrganization(const Invocation& inv, const std::string& explicitOrg);

// Adds the global flags and the pre-run step to the root command.
void ConfigureRootCommand(Invocation& inv, Command& root);

// Exit status and message for an error returned by a run function.
ExitStatus errorToExitCode(Command& c, const std::vector<std::string>& words, Invocation& inv,
                           const errors::Error& err);

// After standard output was closed by its reader (a pipe into head) the
// program ends quietly with ExitStatus::ClosedOutput, the status a shell
// reports for any filter that a closed pipe ended, so that scripts using
// pipefail see the output was cut short.

// Full help (`help`), usage text (`usageHelp`) and synopsis (`useLine`).
std::string help(Command& c);
std::string usageHelp(Command& c);
std::string useLine(Command& c);

// The command-line words of the process (first the program), which the
// group help reads to find an unknown subcommand.
void SetProcessArgs(std::vector<std::string> args);

// Registers the command and its subtree (also under every alias) in the
// dispatcher's map.
void toCommandMap(const std::string& parentPath, const std::shared_ptr<Command>& c, Invocation& inv,
                  std::map<std::string, dispatch::CommandFactory>& m);

}  // namespace draxl::cmd
