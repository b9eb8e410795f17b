/*
 * Runs a parsed command and turns its outcome into an exit status, with a message on the error
 * stream. Command::Run checks, in order, flag parsing, required flags, the persistent pre-run
 * hooks from root to leaf, the positional argument rules and the input guard, and then calls RunF.
 * An error from RunF goes to errorToExitCode. That function lets mapError print a message and pick
 * the status, then appends the error's hint if it has one. Error text from outside is mostly
 * stripped of control characters before it is printed.
 */
#include "lib/apiclient/errors.h"
#include "lib/ioutil/ioutil.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/cmd/invocation.h"
#include "pkg/heredoc/heredoc.h"
#include "pkg/inputguard/inputguard.h"

namespace draxl::cmd {

using strfmt::Sprintf;

namespace {

// Messages are written to the error stream, and a failed write is ignored.
void write(iostreams::IOStreams& io, std::string_view s) { (void)io.Err().Write(s); }

// An error's text as printed: it may quote the service or a local file, so
// control characters and escape sequences are removed.
std::string shown(const errors::Error& e) { return text::StripControls(e.Text()); }

// Wrapped at `width`, continuation lines indented by two, trimmed.
std::string wrapIndentTrim(std::string_view s, int width) {
  // Example: a 100-character message at width 80 becomes two lines, the second indented by two
  // spaces. Trimming drops the trailing newline, so the caller's own "\n\n" decides the spacing.
  return text::TrimSpace(text::Indent(text::WordWrap(s, width), 2));
}

}  // namespace

ExitStatus Command::Run(const std::vector<std::string>& words, Invocation& inv) {
  auto io = getIO();
  auto cs = io->GetColorScheme();
  std::string label = cs.ErrorLabel().str();

  // A command without RunF is a group, and running it shows help. A command with neither RunF nor
  // children cannot run at all.
  if (!RunF) {
    if (!children_.empty()) return ExitStatus::ShowHelp;
    write(*io, "Command has no run function or children. This is an invalid command and is always a draxl bug.\n");
    return ExitStatus::Failure;
  }

  // Flag errors, missing required flags, argument rule errors and input-guard rejections all print
  // the error, then the usage text, and fail.
  if (auto st = parseFlags(words); !st) {
    write(*io, Sprintf("%s %s\n\n", label, shown(st.error())));
    write(*io, usageHelp(*this));
    return ExitStatus::Failure;
  }

  std::vector<std::string> missing;
  allCommandFlags_->VisitAll([&](flags::Flag& f) {
    // A required flag counts as missing when the parse did not mark it changed, even if it has a
    // default.
    if (f.HasAnnotation(kAnnotationRequired) && !f.changed) missing.push_back(flagString(f));
  });
  if (!missing.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
    // With two missing flags the message reads "missing required flags: A, B"; with one, the
    // plural s is left out.
    std::string msg = Sprintf("missing required flag%s: %s\n", missing.size() > 1 ? "s" : "", joined);
    write(*io, Sprintf("%s %s\n\n", label, wrapIndentTrim(msg, 80)));
    write(*io, usageHelp(*this));
    return ExitStatus::Failure;
  }

  std::vector<std::string> args = positionalArgs();

  std::vector<Command*> chain;
  // The chain runs from this command up to the root. Walking it backwards runs each
  // PersistentPreRun from the root down, so an ancestor's hook runs before a nearer one's, and the
  // first failing hook stops the run.
  for (Command* c = this; c; c = c->parent_) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->PersistentPreRun) continue;
    if (auto st = (*it)->PersistentPreRun(*this, args); !st) {
      // Colour may have been switched off by the global flags just applied.
      label = getIO()->GetColorScheme().ErrorLabel().str();
      write(*io, Sprintf("%s %s\n", label, shown(st.error())));
      return ExitStatus::Failure;
    }
  }
  // The hooks may have changed the streams or the colour setting, so the stream and the label are
  // fetched again for every later message.
  io = getIO();
  cs = io->GetColorScheme();
  label = cs.ErrorLabel().str();

  // Positional rules are checked only after the hooks, so their errors already use the streams
  // those hooks set up.
  if (auto st = Args.validateFunc()(*this, args); !st) {
    write(*io, Sprintf("%s %s\n\n", label, shown(st.error())));
    write(*io, usageHelp(*this));
    return ExitStatus::Failure;
  }

  // Each positional argument goes through inputguard unless the command opts out. The first
  // rejected argument stops the run.
  if (!Args.SkipInputValidation) {
    for (const auto& a : args) {
      if (auto st = inputguard::Validate(a); !st) {
        write(*io, Sprintf("%s %s\n\n", label, shown(st.error())));
        write(*io, usageHelp(*this));
        return ExitStatus::Failure;
      }
    }
  }

  auto st = RunF(*this, args);
  if (st) return ExitStatus::Success;
  return errorToExitCode(*this, words, inv, st.error());
}

namespace {

// Writes the message of err and returns its status; *open is set when the
// message ends without a line break.
ExitStatus mapError(Command& c, Invocation& inv, const errors::Error& err, bool* open) {
  auto io = c.getIO();
  auto cs = io->GetColorScheme();
  std::string label = cs.ErrorLabel().str();
  // The hostname names the server in the not-found and unauthorized messages. Without a profile,
  // the default host is used.
  std::string host = inv.Profile ? inv.Profile->GetHostname() : profile::kDefaultHostname;

  // Order matters here. The sentinel checks come first, so a closed output pipe or a help request
  // returns its status without printing anything.
  if (err.Is(ioutil::ClosedPipe)) return ExitStatus::ClosedOutput;
  if (err.Is(ErrDisplayHelp)) return ExitStatus::ShowHelp;
  if (err.Is(ErrDisplayUsage)) {
    write(*io, usageHelp(c));
    return ExitStatus::Failure;
  }
  // UnderlyingError returns its status without printing anything here.
  if (err.Is(ErrUnderlyingError)) return ExitStatus::UnderlyingError;
  // The help texts keep their line breaks and are not wrapped; outside text
  // (hostname, server messages) enters them as literals, never as template
  // source.
  auto f = heredoc::New(io, {heredoc::WithNoWrap(), heredoc::WithPreserveNewlines()});
  if (err.Is(apiclient::ErrNotFound)) {
    write(*io, Sprintf("%s %s\n\n", label,
                       f.Mustf("\n\t\tResource or path not found on {{ Bold %s }}. Verify the API path and any resource "
                               "IDs are correct.\n\n\t\tIf the path is correct, your token may not have permission to "
                               "access this resource.\n\t",
                               heredoc::Quote(host))));
    return ExitStatus::NotFound;
  }
  if (err.Is(apiclient::ErrUnauthorized)) {
    write(*io, Sprintf("%s %s\n\n", label,
                       f.Mustf("\n\t\tUnauthorized request to {{ Bold %s }}. The token in your active profile may not "
                               "be valid. To update the token in your profile, please run:\n\n\t\t  {{ Bold %s }}\n\t",
                               heredoc::Quote(host), heredoc::Quote(Sprintf("$ %s auth login", "draxl")))));
    return ExitStatus::Unauthorized;
  }
  // Network errors print their text stripped of control characters.
  if (auto* ne = err.As<apiclient::NetworkError>()) {
    write(*io, Sprintf("%s Network error: %s\n", label, text::StripControls(ne->Text())));
    return ExitStatus::NetworkError;
  }
  // An APIError with status 500 or more is a server error. Below that, an error with details gets
  // a multi-line message listing each detail as a bullet; otherwise it gets a single line.
  if (auto* ae = err.As<apiclient::APIError>()) {
    if (ae->StatusCode >= 500) {
      write(*io, Sprintf("%s Server error: %s\n", label, ae->Text()));
      return ExitStatus::ServerError;
    }
    if (!ae->Details.empty()) {
      std::string details;
      // The details are joined by a newline and an indented "- ", so each one becomes its own
      // bullet under the heading. Each detail is stripped and passed as a literal, so braces in it
      // are not read as template source.
      for (std::size_t i = 0; i < ae->Details.size(); ++i)
        details += (i ? "\n\t\t- " : "") + heredoc::Literal(text::StripControls(ae->Details[i]));
      write(*io, f.Mustf("\n\t%s Request error: %s.\n\n\t{{ Bold \"Error Details\" }}\n\t\t- %s\n\n\t",
                         heredoc::Literal(label), heredoc::Literal(ae->Message), details));
      *open = true;
      return ExitStatus::Failure;
    }
    write(*io, Sprintf("%s Request error: %s\n", label, ae->Text()));
    return ExitStatus::Failure;
  }
  // An ExitCodeError carries its own code, which dispatch::FromCode turns into a status. Its
  // message wraps at 120 columns.
  if (auto* ec = err.As<ExitCodeError>()) {
    write(*io, Sprintf("%s %s\n", label, text::WordWrap(shown(err), 120)));
    return dispatch::FromCode(ec->Code);
  }
  if (err.Is(context::Canceled)) {
    write(*io, Sprintf("%s Operation canceled", cs.FailureIcon().str()));
    return ExitStatus::Canceled;
  }
  // Any other error prints its stripped text, wrapped at 120 columns, and fails with the generic
  // status.
  write(*io, Sprintf("%s %s\n", label, text::WordWrap(shown(err), 120)));
  return ExitStatus::Failure;
}

}  // namespace

// The hint goes to the unessential error stream and is skipped when help is shown. When open is
// set, a newline is written first to end the detail message.
ExitStatus errorToExitCode(Command& c, const std::vector<std::string>&, Invocation& inv, const errors::Error& err) {
  bool open = false;
  ExitStatus code = mapError(c, inv, err, &open);
  if (auto* h = err.As<HintedError>(); h && code != ExitStatus::ShowHelp)
    (void)c.getIO()->ErrUnessential().Write((open ? "\n" : "") + h->Hint);
  return code;
}

}  // namespace draxl::cmd
