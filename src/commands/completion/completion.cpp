/*
 * Builds the completion command, which needs no authentication. Validate checks the one SHELL
 * argument by asking dispatch for that shell's script, so an unknown shell fails there. RunF asks
 * again and writes the script to standard output.
 */
#include "commands/completion/completion.h"

#include "commands/cmdutil/cmdutil.h"
#include "lib/dispatch/script.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::commands::completion {

using strfmt::Sprintf;

std::shared_ptr<cmd::Command> NewCmdCompletion(cmd::Invocation& inv) {
  const auto& shells = dispatch::CompletionShells();
  auto c = cmd::NewCommand("completion", "Print a shell completion script.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl completion" }} command prints the completion script of a shell
      on standard output. The script runs {{ template "mdCodeOrBold" "draxl" }} through PATH to find
      the candidates, so it keeps working when the program moves or is updated.

      The Debian package installs these scripts where bash, zsh and fish look for them.
      Elsewhere, save the script in the shell's completion folder,
      or use {{ template "mdCodeOrBold" "--autocomplete-install" }} to add a hook
      with this binary's own path to your shell start-up files.
  )"));
  c->NoAuthRequired = true;
  c->Args.Args = {{"SHELL", "The shell to print the script for: bash, zsh or fish."}};
  c->Args.Validate = [](cmd::Command& self, const std::vector<std::string>& args) -> errors::Status {
    if (auto st = cmd::ExactArgs(1)(self, args); !st) return st;
    // The script is built and thrown away only to test the shell name.
    if (auto script = dispatch::CompletionScript(args[0], "draxl", "draxl"); !script)
      return errors::Fail(script.error());
    return {};
  };
  // One shell per command line.
  c->Args.Autocomplete = [&shells](const dispatch::CompletionArgs& a) {
    // Shell names are offered only for the first argument; once one is given, nothing is offered.
    return a.Completed.empty() ? shells : std::vector<std::string>{};
  };
  c->Examples = {
      {"Load completion into the current bash session:", Sprintf("$ source <(%s completion bash)", "draxl")},
      {"Install for zsh in a folder that is on fpath before compinit runs:",
       Sprintf("$ %s completion zsh > ~/.zfunc/_%s", "draxl", "draxl")},
      {"Install for fish:", Sprintf("$ %s completion fish > ~/.config/fish/completions/%s.fish", "draxl", "draxl")},
  };
  // args.at(0) throws instead of reading past the end should no argument be present.
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    auto script = dispatch::CompletionScript(args.at(0), "draxl", "draxl");
    if (!script) return errors::Fail(script.error());
    // The write's status is returned, so a failed write to standard output fails the command.
    return inv.IO->Out().Write(*script);
  };
  return c;
}

}  // namespace draxl::commands::completion
