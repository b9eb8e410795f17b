/*
 * Builds the auth command group with its login and status subcommands. Login binds its --token
 * flag into one shared LoginOpts. Before loginRun, it fills in a browser opener and an API-client
 * factory, keeping any callbacks already set. Status copies the invocation's streams, profile and
 * outputter into StatusOpts and makes a client only when the profile holds a non-empty token, then
 * calls runStatus.
 */
#include "commands/auth/auth.h"

#include "commands/cmdutil/cmdutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"

namespace draxl::commands::auth {

using strfmt::Errorf;
using strfmt::Sprintf;

std::shared_ptr<cmd::Command> NewCmdAuth(cmd::Invocation& inv) {
  auto c = cmd::NewGroup(
      "auth", "Authenticate with Zarn Vorlent.",
      cmdutil::LongHelp(inv, R"(
          The {{ template "mdCodeOrBold" "draxl auth" }} command group lets you authenticate the draxl CLI
          with Zarn Vorlent or Vorlent Enterprise.
      )"),
      {NewCmdLogin(inv), NewCmdStatus(inv)});
  // Set on the group only; the login and status commands built here carry no such mark themselves.
  c->NoAuthRequired = true;
  return c;
}

std::shared_ptr<cmd::Command> NewCmdLogin(cmd::Invocation& inv) {
  // Shared because the flag binding writes opts->Token and RunWith hands the same object to
  // loginRun.
  auto opts = std::make_shared<LoginOpts>();
  auto c = cmd::NewCommand("login", "Authenticate with Zarn Vorlent or Vorlent Enterprise.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl auth login" }} command authenticates the draxl CLI
      with Zarn Vorlent or Vorlent Enterprise.

      With {{ template "mdCodeOrBold" "--token" }}, the token is read from standard input,
      which is useful for non-interactive environments such as CI/CD pipelines.
      Without it, your browser is opened to the token creation page for the configured hostname
      and you are prompted to paste the generated token.
  )"));
  c->Flags.Local = {
      cmd::NewFlag("token", "Read the token from standard input instead of prompting.", flagvalue::Bool(&opts->Token))
          .Boolean()};
  c->Examples = {{"Login interactively:", Sprintf("$ %s auth login", "draxl")},
                 {"Login with a token from stdin:", Sprintf("$ echo \"my-api-token\" | %s auth login --token", "draxl")}};
  // The hook runs before loginRun and fills only empty callbacks, so values set beforehand are
  // kept.
  c->RunF = cmd::RunWith(inv, opts, loginRun, [&inv](LoginOpts& o, const std::vector<std::string>&) {
    if (!o.OpenBrowser) {
      // The shutdown context is copied into the opener; the client factory instead captures `inv`
      // by reference, so the invocation must outlive the command.
      auto ctx = inv.ShutdownCtx;
      o.OpenBrowser = [ctx](const std::string& url) { return openBrowser(ctx, url); };
    }
    if (!o.NewClient) o.NewClient = [&inv] { return inv.NewAPIClient(); };
  });
  return c;
}

std::shared_ptr<cmd::Command> NewCmdStatus(cmd::Invocation& inv) {
  auto c = cmd::NewCommand("status", "Display information about the current authentication.", cmdutil::LongHelp(inv, R"(
      The {{ template "mdCodeOrBold" "draxl auth status" }} command displays information about
      the currently authenticated account and token,
      including when the token expires if that information is available.
  )"));
  c->Examples = {{"Show authentication status:", Sprintf("$ %s auth status", "draxl")}};
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    StatusOpts opts;
    opts.IO = inv.IO;
    opts.Profile = inv.Profile;
    opts.Output = inv.Output;
    // With no profile or an empty token, APIClient stays null and runStatus receives no client.
    if (inv.Profile && !inv.Profile->GetToken().empty()) {
      auto cl = inv.NewAPIClient();
      // Client creation failure is wrapped with %w, so the cause is kept.
      if (!cl) return errors::Fail(Errorf("failed to create API client: %w", cl.error()));
      opts.APIClient = *cl;
    }
    return runStatus(inv.ShutdownCtx, opts);
  };
  return c;
}

}  // namespace draxl::commands::auth
