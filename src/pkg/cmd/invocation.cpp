/*
 * Holds the state of one run: marker errors, guarded accessors for the global flags, API client
 * creation, and the root's pre-run step. ConfigureRootCommand adds persistent flags bound to
 * Invocation's private flags and installs rootPreRun. rootPreRun applies the flags (profile,
 * output format, color, quiet), sets the streams and log level, names the logger, starts telemetry
 * and checks authentication. The accessors that go through checked() are valid only after
 * applyGlobalFlags has marked the flags parsed.
 */
#include "pkg/cmd/invocation.h"

#include <cctype>
#include <cstdlib>

#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/logging/logging.h"
#include "pkg/telemetry/telemetry.h"
#include "pkg/version/version.h"

namespace draxl::cmd {

using strfmt::Errorf;
using strfmt::Sprintf;

const errors::Error ErrDisplayHelp = errors::New("help");
const errors::Error ErrDisplayUsage = errors::New("usage");
const errors::Error ErrUnderlyingError = errors::New("underlying error");

std::string ExitCodeError::Text() const {
  // With no wrapped error the text is only the code, for example "exit code 3".
  if (!Err) return Sprintf("exit code %d", Code);
  return Sprintf("exit code %d: %v", Code, Err);
}

// Before applyGlobalFlags sets parsed, any read through here raises a programming error.
const GlobalFlags& Invocation::checked() const {
  if (!flags.parsed)
    errors::ProgrammingError(
        "This is a programmer error. Only access global flags from within a run command. Otherwise flags haven't "
        "been parsed yet.");
  return flags;
}

GlobalFlags Invocation::GetGlobalFlags() const { return checked(); }
bool Invocation::IsDryRun() const { return checked().dryRun; }
bool Invocation::IsQuiet() const { return checked().Quiet; }

log::Level Invocation::ResolveLogLevel() const {
  // Unlike the checked accessors, this works before parsing and then returns Error. --debug is
  // counted: once gives Debug, twice or more gives Trace.
  if (!flags.parsed) return log::Level::Error;
  if (flags.debug >= 2) return log::Level::Trace;
  if (flags.debug == 1) return log::Level::Debug;
  return log::Level::Error;
}

errors::Result<std::shared_ptr<client::Client>> Invocation::NewAPIClient() const {
  std::string address = Profile ? Profile->GetHostname() : profile::kDefaultHostname;
  if (!address.starts_with("http://") && !address.starts_with("https://")) address = "https://" + address;
  std::string token = Profile ? Profile->GetToken() : "";
  // With a profile, a token it refuses to send stops here before any client is built.
  if (Profile)
    if (auto st = Profile->CheckTokenSendable(); !st) return errors::Fail(st.error());
  std::map<std::string, std::string> headers{{"User-Agent", Sprintf("%s-cli/%s", "draxl", version::Version())}};
  client::Options opts;
  // The hook captures the streams and logger by value, so it never refers back to the Invocation.
  // Notices reach stderr only when stderr is a terminal.
  opts.RetryNotice = [io = IO, logger = logging::FromContext(ShutdownCtx)](const std::string& notice) {
    // At debug level the log line already says it.
    auto level = logger.GetLevel();
    if (level == log::Level::Debug || level == log::Level::Trace || !io->IsErrorTTY()) return;
    (void)io->ErrUnessential().Write(notice + "\n");
  };
  return client::New(ShutdownCtx, address, token, std::move(headers), opts);
}

errors::Status applyGlobalFlags(Invocation& inv) {
  auto& f = inv.flags;
  // parsed is set first, so the checked accessors work even when a later step fails.
  f.parsed = true;
  if (!f.profile.empty()) {
    auto loader = profile::Loader::NewLoader();
    if (!loader) return errors::Fail(loader.error());
    auto p = loader->LoadProfile(inv.ShutdownCtx, f.profile);
    if (!p) return errors::Fail(p.error());
    *inv.Profile = std::move(*p);
  }
  format::Format selected = format::Format::None;
  // --markdown with --json is rejected. --jq implies JSON and refuses markdown. --template implies
  // JSON and refuses --jq and --markdown, so --template together with --json is allowed.
  if (f.markdown && f.json) return errors::Fail(errors::New("cannot set multiple output formats"));
  if (f.markdown) selected = format::Format::Markdown;
  if (f.json) selected = format::Format::JSON;
  if (!f.jq.empty()) {
    if (selected != format::Format::None && selected != format::Format::JSON)
      return errors::Fail(errors::New("--jq cannot be used with --markdown; only --json output is supported"));
    inv.Output->SetJQFilter(f.jq);
    if (selected == format::Format::None) selected = format::Format::JSON;
  }
  if (!f.tmpl.empty()) {
    if (!f.jq.empty() || f.markdown)
      return errors::Fail(errors::New("--template cannot be used with --jq or --markdown"));
    inv.Output->SetTemplate(f.tmpl);
    if (selected == format::Format::None) selected = format::Format::JSON;
  }
  if (!f.jqArgs.empty()) {
    if (f.jq.empty()) return errors::Fail(errors::New("--jq-arg needs a --jq expression to bind its names in"));
    for (const auto& [name, value] : f.jqArgs) {
      // Each name must be an identifier: "org_id" passes, while "1st" (leading digit) and "a-b"
      // fail.
      bool ident = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                   name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                       std::string::npos;
      if (!ident) return errors::Fail(Errorf("invalid --jq-arg name %q: use letters, digits and underscores", name));
    }
    inv.Output->SetJQArgs(f.jqArgs);
  }
  if (selected != format::Format::None) inv.Output->SetFormat(selected);
  inv.Output->PrepareJQ();
  // Color is turned off by the flag or by the profile's setting; an unset setting counts as false.
  if (f.noColor || (inv.Profile && inv.Profile->NoColor.value_or(false))) inv.IO->ForceNoColor();
  if (f.Quiet) inv.IO->SetQuiet(true);
  return {};
}

namespace {

std::string authHelp(Command& c) {
  auto cs = c.getIO()->GetColorScheme();
  return Sprintf("No authentication detected. To get started with %s CLI, please run: %s", "draxl",
                 cs.MakeString(Sprintf("%s auth login", "draxl")).Bold().str());
}

errors::Status isAuthenticated(Invocation& inv, Command& c, const std::vector<std::string>& args) {
  bool needsToken = !c.noAuthRequired();
  // A lone help or version word never needs a token, even for commands that otherwise require one.
  if (args.size() == 1) {
    const auto& a = args[0];
    if (a == "-h" || a == "-v" || a == "--help" || a == "version" || a == "-version" || a == "--version")
      needsToken = false;
  }
  if (!needsToken) {
    WarnUnusableCredentials(inv);
    return {};
  }
  // When no token came from elsewhere, an unreadable credentials file is reported as that error
  // instead of the login advice.
  if (inv.Profile && inv.Profile->GetToken().empty() && inv.Profile->credentialsError)
    return errors::Fail(inv.Profile->credentialsError);
  if (!inv.Profile || inv.Profile->GetToken().empty()) return errors::Fail(errors::New(authHelp(c)));
  // GetToken found a token although the profile's own Token field is empty. This is only logged at
  // debug level.
  if (inv.Profile->Token.empty())
    logging::FromContext(inv.ShutdownCtx).Debug("Token missing from profile; using token configured by environment");
  return {};
}

}  // namespace

void WarnUnusableCredentials(const Invocation& inv) {
  // Does nothing unless there is a profile with no token and a recorded credentials error.
  if (!inv.Profile || !inv.Profile->GetToken().empty() || !inv.Profile->credentialsError) return;
  (void)inv.IO->ErrUnessential().Write(Sprintf("%s ignoring the credentials file: %s\n",
                                               inv.IO->GetColorScheme().WarningLabel().str(),
                                               inv.Profile->credentialsError.Text()));
}

errors::Status rootPreRun(Invocation& inv, Command& c, const std::vector<std::string>& args) {
  // Flags are applied first so the streams, output settings and profile are ready before logging,
  // telemetry and the auth check use them.
  if (auto st = applyGlobalFlags(inv); !st) return st;
  c.SetIO(inv.IO);
  auto logger = logging::FromContext(inv.ShutdownCtx);
  logger.SetLevel(inv.ResolveLogLevel());
  logger.Debug("Log level set", {"level", inv.ResolveLogLevel()});
  std::string name = c.commandPath();
  // "draxl ws list" names the logger "ws list". The bare root path "draxl" has no trailing space
  // and stays as is.
  if (name.starts_with("draxl ")) name = name.substr(6);
  inv.ShutdownCtx = logging::WithLogger(inv.ShutdownCtx, logger.Named(name));
  // Trace export failures (an unreachable collector, say) only reach the debug log.
  telemetry::SetErrorHandler([tlog = logger.ResetNamed("draxl").Named("telemetry")](const errors::Error& err) {
    tlog.Debug("Error", {"error", telemetry::ErrorSummary(err.Text())});
  });
  if (auto t = telemetry::FromContext(inv.ShutdownCtx)) {
    telemetry::CommandInfo info;
    info.Command = c.CommandPath();
    info.Profile = inv.Profile;
    info.DryRun = inv.flags.dryRun;
    info.Debug = inv.flags.debug >= 1;
    // JSON is reported for --json or --jq, but not for --template alone.
    info.JSON = inv.flags.json || !inv.flags.jq.empty();
    inv.ShutdownCtx = t->StartCommand(inv.ShutdownCtx, info);
  }
  // Authentication is checked last, so flags, logging and telemetry are set up even when it fails.
  return isAuthenticated(inv, c, args);
}

void ConfigureRootCommand(Invocation& inv, Command& root) {
  root.SetIO(inv.IO);
  auto& g = inv.flags;
  auto add = [&](std::string name, std::string display, std::shared_ptr<flags::Value> v, bool boolean,
                 std::string desc) {
    std::shared_ptr<Flag> f =
        NewFlag(std::move(name), std::move(desc), std::move(v)).Display(std::move(display)).Boolean(boolean);
    f->global = true;
    root.Flags.Persistent.push_back(f);
    return f;
  };
  auto prof = add("profile", "NAME", flagvalue::String(&g.profile), false,
                  "The profile to use. If omitted, the currently selected profile will be used.");
  prof->Autocomplete = [](const dispatch::CompletionArgs&) -> std::vector<std::string> {
    auto l = profile::Loader::NewLoader();
    // A loader or listing error yields no completions rather than an error.
    if (!l) return {};
    auto names = l->ListProfiles();
    return names ? *names : std::vector<std::string>{};
  };
  add("jq", "EXPRESSION", flagvalue::String(&g.jq), false,
      "A jq filter expression to apply to JSON output. Implies --json.");
  add("json", "", flagvalue::Bool(&g.json), true, "Sets the output format.");
  add("markdown", "", flagvalue::Bool(&g.markdown), true, "Sets the output format to markdown.");
  add("dry-run", "", flagvalue::Bool(&g.dryRun), true, "Shows what would happen without actually changing anything.");
  add("quiet", "", flagvalue::Bool(&g.Quiet), true, "Minimizes output to stdout.");
  add("no-color", "", flagvalue::Bool(&g.noColor), true, "Disables color output.");
  // A counter, so each repeated --debug raises the level ResolveLogLevel picks.
  add("debug", "", flagvalue::Counter(&g.debug), true, "Enable debug output.");
  add("version", "", flagvalue::Bool(&g.Version), true, Sprintf("Print the version of %s CLI.", "draxl"));
  add("template", "TEMPLATE", flagvalue::String(&g.tmpl), false,
      "Format JSON output with a text template, such as '{{range .data}}{{tablerow .id .attributes.name}}{{end}}'. "
      "Functions besides the template language's own: join, pluck, truncate, timeago, color, tablerow, tablerender. "
      "Implies --json.");
  auto jqArg = add("jq-arg", "NAME=VALUE", flagvalue::StringMap(&g.jqArgs), false,
                   "Bind $NAME to the string VALUE in the --jq expression.");
  jqArg->Repeatable = true;
  // The pre-run keeps a pointer to inv, so inv must outlive the root command.
  Invocation* pinv = &inv;
  root.PersistentPreRun = [pinv](Command& c, const std::vector<std::string>& args) {
    return rootPreRun(*pinv, c, args);
  };
}

}  // namespace draxl::cmd
