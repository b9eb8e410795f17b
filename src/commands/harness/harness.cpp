/*
 * Builds the harness command group with three subcommands. `context` prints the embedded skill
 * document without its front matter. `install` asks an agent spec to install that skill into a
 * project or global directory. `exec` runs a child command inside an exec session taken from a
 * store, passing the session token to the child through one environment variable and closing the
 * session when the child returns. Each RunF captures the Invocation by reference, so the
 * Invocation must outlive every command built here.
 */
#include "commands/harness/harness.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "commands/cmdutil/cmdutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/heredoc/heredoc.h"
#include "pkg/logging/logging.h"

// The process environment, copied into the child's environment by runExec.
extern char** environ;

namespace draxl::commands::harness {

using strfmt::Errorf;
using strfmt::Sprintf;

namespace {

// Joins agent names with ", " and puts ", or " before the last, e.g. {"a","b","c"} gives "a, b, or
// c"; no names gives an empty string.
std::string agentList() {
  auto names = skills::AgentNames();
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i + 1 == names.size()) out += ", or ";
    else if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// Markdown text rendered as it is; under --json an object with "content".
class markdownDisplayer final : public format::Displayer, public format::StringPayloadDisplayer {
 public:
  // payload_ reads md_ in its initializer, which works only because md_ is declared first;
  // swapping the two member declarations would build the payload from an unconstructed string.
  explicit markdownDisplayer(std::string md) : md_(std::move(md)), payload_{{"content", md_}} {}
  format::Format DefaultFormat() const override { return format::Format::Markdown; }
  std::vector<format::Field> FieldTemplates() const override { return {}; }
  const format::Value& Payload() const override { return payload_; }
  // The text output is the raw markdown whatever format is asked for; only JSON-style outputs use
  // the {"content": ...} payload.
  std::string StringPayload(format::Format) const override { return md_; }

 private:
  std::string md_;
  format::Value payload_;
};

// Renders the allowed-delete classes through Sprintf's %v verb, for messages and the dry-run line.
std::string bracketed(const std::vector<std::string>& v) { return Sprintf("%v", v); }

}  // namespace

// Requires the first line to be exactly "---" and copies only the lines after the next "---", each
// with '\n' appended. For example, "---\nname: x\n---\n# T\nbody" gives "# T\nbody\n". A later
// line that is exactly "---" is consumed and not copied.
errors::Result<std::string> skillBody() {
  auto file = skills::Open(skills::kSkillPath);
  if (!file) return errors::Fail(Errorf("failed to open embedded SKILL.md file: %w", file.error()));
  std::string_view rest = *file;
  // Returns the text up to the next '\n' and advances rest past it.
  auto nextLine = [&rest]() {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // With no newline left, the whole remainder is the last line and rest becomes empty, which
    // ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
  };
  // An empty file, or one whose first line is not "---", has no front matter and is rejected.
  if (rest.empty() || nextLine() != "---")
    return errors::Fail(errors::New("failed to find frontmatter in embedded SKILL.md file"));
  bool body = false;
  std::string out;
  // A final line without a trailing newline is still read, because rest is non-empty until
  // nextLine consumes it.
  while (!rest.empty()) {
    std::string_view line = nextLine();
    if (line == "---") {
      body = true;
      continue;
    }
    if (body) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::shared_ptr<cmd::Command> NewCmdHarness(cmd::Invocation& inv) {
  return cmd::NewGroup(
      "harness", "Install coding agent skills and see agent context.",
      cmdutil::LongHelp(inv, R"(
          {{ Bold "draxl harness" }} command group lets you install coding agent skills
          and see printed coding agent context.
      )"),
      {NewCmdContext(inv), NewCmdInstall(inv), NewCmdExec(inv)});
}

std::shared_ptr<cmd::Command> NewCmdContext(cmd::Invocation& inv) {
  auto c = cmd::NewCommand(
      "context", "Print coding agent context for draxl, suitable for AGENTS.md.",
      cmdutil::LongHelp(inv, R"(
          {{ Bold "draxl harness context" }} command prints coding agent context for draxl.
          This context can be used as part of AGENTS.md or other documentation
          which makes coding agents more effective at using {{ Bold "draxl" }}.
      )"));
  c->RunF = [&inv](cmd::Command&, const std::vector<std::string>&) -> errors::Status {
    auto body = skillBody();
    if (!body) return errors::Fail(body.error());
    // The outputter picks the format: markdown by default, or the {"content": ...} object under
    // --json.
    return inv.Output->Display(markdownDisplayer(*body));
  };
  return c;
}

std::shared_ptr<cmd::Command> NewCmdInstall(cmd::Invocation& inv) {
  // The flag writes through the raw pointer global.get(), and RunF holds its own copy of the
  // shared_ptr, so the bool stays alive for as long as the command does.
  auto global = std::make_shared<bool>(false);
  auto c = cmd::NewCommand("install", "Install coding agent skills for draxl.", cmdutil::LongHelp(inv, Sprintf(R"(
      {{ Bold "draxl harness install" }} command installs the official draxl agent skill for the selected platform.
      The available agent platforms are: %s.

      Using another agent? Print the skill with {{ Color "green" "draxl harness context" }}
      and add it to the agent's own instructions or skills folder.
  )", heredoc::Literal(agentList()))));
  c->Args.Args = {{"AGENT", "The agent to install the skill for. Valid options are " + agentList() + "."}};
  c->Args.Autocomplete = [](const dispatch::CompletionArgs&) { return skills::AgentNames(); };
  c->Flags.Local = {
      cmd::NewFlag("global", "Install the skill to the agent's global config directory.", flagvalue::Bool(global.get()))
          .Boolean()};
  c->Examples = {{"Install in the project directory for opencode and many other agents:",
                  "$ draxl harness install opencode"},
                 {"Install in the global user directory for codex:", "$ draxl harness install codex --global"}};
  c->RunF = [&inv, global](cmd::Command&, const std::vector<std::string>& args) -> errors::Status {
    // FindAgent returns null for an unknown name, which becomes an error naming the argument.
    const skills::AgentSpec* agent = skills::FindAgent(args.at(0));
    if (!agent) return errors::Fail(Errorf("invalid agent name %q", args.at(0)));
    auto cs = inv.IO->GetColorScheme();
    // dir appears only in messages; the install itself is done by InstallSkill, which is told just
    // whether the install is global.
    std::string dir = *global ? agent->GlobalSkillsDir() : agent->SkillsDir;
    const char* where = *global ? "global" : "project";
    // A dry run only reports the target path and returns before anything is written.
    if (inv.IsDryRun()) {
      (void)inv.IO->Err().Write(Sprintf("%s Would create skill for %s to %s directory: %s/%s\n",
                                        cs.DryRunLabel().str(), agent->DisplayName, where, dir,
                                        skills::kSkillPath));
      return {};
    }
    if (auto st = agent->InstallSkill(*global); !st)
      return errors::Fail(Errorf("failed to install skill for agent %q: %w", agent->Name, st.error()));
    (void)inv.IO->Err().Write(Sprintf("%s Successfully installed %s for %s %s\n", cs.SuccessIcon().str(),
                                      skills::kSkillPath, agent->DisplayName,
                                      Sprintf("to %s directory %s", where, dir)));
    return {};
  };
  return c;
}

// The order of checks is: obtain a store, require a command, print the allow-delete warnings, and
// only then either stop for a dry run or create a session.
errors::Status runExec(const context::Context& ctx, ExecOpts& opts) {
  auto logger = logging::FromContext(ctx);
  // A store injected through opts.Store is kept; otherwise the default store is created on first
  // use.
  if (!opts.Store) {
    auto st = execsession::DefaultStore();
    if (!st) return errors::Fail(Errorf("failed to initialize exec session store: %w", st.error()));
    opts.Store = std::make_shared<execsession::Store>(*st);
  }
  if (opts.Argv.empty())
    return errors::Fail(
        errors::New("no command to run; usage: draxl harness exec [--allow-delete=CLASSES] -- <command> [args...]"));
  auto cs = opts.IO->GetColorScheme();
  // Warnings from normalizing the classes go to stderr, so they also appear on a dry run.
  auto [classes, warnings] = execsession::NormalizeAllowDelete(opts.AllowDelete);
  for (const auto& w : warnings) (void)opts.IO->Err().Write(Sprintf("%s %s\n", cs.WarningLabel().str(), w));

  std::string cmdline;
  // The arguments are joined with single spaces and no quoting; the result is used only for
  // messages and logs, never to run the child.
  for (std::size_t i = 0; i < opts.Argv.size(); ++i) cmdline += (i ? " " : "") + opts.Argv[i];
  // A dry run creates no session and runs nothing.
  if (opts.DryRun) {
    (void)opts.IO->Err().Write(Sprintf("%s would create exec session (allow-delete=%v) and run: %s\n",
                                       cs.DryRunLabel().str(), bracketed(classes), cmdline));
    return {};
  }

  // The session carries the normalized classes and the PID that NewCmdExec recorded when the
  // command was built.
  auto session = opts.Store->Create(execsession::Permissions{classes}, opts.PID);
  if (!session) return errors::Fail(Errorf("failed to create exec session: %w", session.error()));
  logger.Debug("exec session created", {"allow_delete", classes});
  (void)opts.IO->Err().Write(
      Sprintf("%s draxl deletes enabled for this session: %v\n", cs.WarningLabel().str(), bracketed(classes)));

  // Every inherited entry starting with "<kEnvVar>=" is dropped before the fresh token is
  // appended, so the child sees exactly one value: this session's token.
  std::vector<std::string> env;
  std::string prefix = std::string(execsession::kEnvVar) + "=";
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  env.push_back(prefix + session->Token());

  // An injected Runner replaces runChild, so the session logic can run without starting a real
  // process.
  auto code = opts.Run ? opts.Run(ctx, opts.Argv, env) : runChild(ctx, opts.Argv, env);
  // The session is closed before the runner's result is checked, so it ends whether or not the
  // child could be started. A failure to close is only logged at debug level.
  if (auto st = session->Close(); !st) logger.Debug("failed to clean up exec session", {"error", st.error()});
  if (!code) return errors::Fail(Errorf("failed to run %q: %w", opts.Argv[0], code.error()));
  logger.Debug("child command exited", {"command", cmdline, "code", *code});
  // A non-zero status is passed on through ExitCodeError. For example, a child that exits with 3
  // yields 3, and a child killed by signal 9 yields 128 + 9 = 137.
  if (*code == 0) return {};
  return errors::Fail(errors::Make<cmd::ExitCodeError>(errors::Error(), *code));
}

std::shared_ptr<cmd::Command> NewCmdExec(cmd::Invocation& inv) {
  auto opts = std::make_shared<ExecOpts>();
  // The PID is taken once, when the command is built, and later becomes part of the session.
  opts->PID = ::getpid();
  auto c = cmd::NewCommand("exec", "Run a command with session-scoped draxl permissions.", cmdutil::LongHelp(inv, R"(
      {{ Bold "draxl harness exec" }} command runs a child command (such as a coding agent)
      with a short-lived, session-scoped permission
      that lets nested {{ Bold "draxl" }} invocations perform noninteractive deletes.

      This is a deliberate, per-session opt-in by a human.
      The permission is tied to the lifetime of this process and {{ Bold "auto-reverts" }} to the safe default
      (deletes require an interactive confirmation) as soon as the child exits.

      This is a {{ Bold "safety rail, not a security boundary" }}: the child runs as the same OS user,
      so a true guarantee that an agent cannot delete must come from the API token scope server-side.

      Use --allow-delete to name the resource classes that may be deleted noninteractively;
      repeat the flag or give a comma-separated list.
      The special tokens reversible and all cover any reversible class but {{ Bold "never" }}
      the irreversible classes organizations and projects, which must always be named explicitly.

      The child command and its arguments must follow a -- separator.
  )"));
  c->NoAuthRequired = true;
  c->Args.Args = {{"COMMAND", "The command to run, after a -- separator.", false, true}};
  // Any number of arguments is accepted and validation is skipped, so the child's own flags after
  // "--" reach Argv untouched.
  c->Args.Validate = cmd::ArbitraryArgs;
  c->Args.SkipInputValidation = true;
  c->Flags.Local = {
      cmd::NewFlag("allow-delete",
                   "Resource classes that nested draxl may delete noninteractively (repeatable, CSV). Special tokens: "
                   "reversible, all. organizations/projects must be named explicitly.",
                   flagvalue::StringSlice(&opts->AllowDelete))
          .Display("CLASSES")
          .Repeatable()
          .Complete([](const dispatch::CompletionArgs&) { return execsession::AllowDeleteCompletions(); })};
  c->Examples = {{"Allow an agent to delete workspaces and runs for one session:",
                  "$ draxl harness exec --allow-delete=workspaces,runs -- opencode"},
                 {"Explicitly allow deleting projects (an irreversible class):",
                  "$ draxl harness exec --allow-delete=projects -- ./ci-script.sh"}};
  // RunWith copies all positional arguments into Argv before calling runExec.
  c->RunF = cmd::RunWith(inv, opts, runExec,
                         [](ExecOpts& o, const std::vector<std::string>& args) { o.Argv = args; });
  return c;
}

}  // namespace draxl::commands::harness
