/*
 * Logs a profile in with an API token taken from one line of standard input, or from a paste on a
 * terminal after the user agrees to open the token page. loginRun reads the token and checks its
 * form, then puts it into the profile record so that NewClient builds a client carrying it.
 * saveToken asks the service whose token it is and only then writes the profile. A failed or dry
 * run puts the previous token back into the record, and declining the prompt ends with success.
 */
#include <nlohmann/json.hpp>

#include "commands/auth/auth.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "lib/text/text.h"
#include "pkg/logging/logging.h"

namespace draxl::commands::auth {

using strfmt::Errorf;
using strfmt::Sprintf;

// Returned by readTokenInteractive when the user declines the prompt; loginRun matches it with Is
// and ends with success, so cancelling is not reported as a failure.
const errors::Error errLoginCanceled = errors::New("login canceled");

namespace {

// Longest line accepted on standard input.
constexpr std::size_t kMaxLine = 64 * 1024;

// Refuses to run without a prompt-capable terminal. The steps keep this order: show the URL,
// confirm, try the browser, then read the pasted secret. Surrounding whitespace is trimmed, and a
// blank paste fails as an empty token.
errors::Result<std::string> readTokenInteractive(LoginOpts& opts, const std::string& hostname) {
  auto& io = opts.IO;
  if (!io->CanPrompt())
    return errors::Fail(errors::New("interactive login requires a terminal; use --token to read from stdin"));
  auto& err = io->Err();
  std::string url = tokenPageURL(hostname);
  (void)err.Write(Sprintf("%s will open the following URL in your browser to create an API token for %s:\n\n  %s\n\n",
                          "draxl", cmd::Bold(*io, hostname), cmd::Bold(*io, url)));
  auto ok = io->PromptConfirm("Do you want to proceed");
  if (!ok) return errors::Fail(Errorf("failed to read confirmation: %w", ok.error()));
  if (!*ok) {
    (void)err.Write("Login canceled.\n");
    return errors::Fail(errLoginCanceled);
  }
  (void)err.Write("\nOpening your browser to create a token...\n\n");
  // A missing OpenBrowser callback is handled like a failed open: a warning is printed and the
  // flow goes on, since the URL is already on screen.
  if (!opts.OpenBrowser || !opts.OpenBrowser(url)) {
    (void)err.Write(Sprintf("%s Could not open the browser automatically. Open the URL above manually.\n\n",
                            io->GetColorScheme().WarningLabel().str()));
  }
  (void)err.Write(Sprintf("After creating the token, copy it and paste it below.\n%s will store it for %s.\n\n",
                          "draxl", cmd::Bold(*io, hostname)));
  auto secret = io->ReadSecret("Paste your token: ");
  if (!secret) return errors::Fail(Errorf("failed to read token: %w", secret.error()));
  (void)err.Write("\n");
  std::string token = text::TrimSpace(*secret);
  if (token.empty()) return errors::Fail(errors::New("token is empty"));
  return token;
}

// Asks the service whose token it is; returns the username.
errors::Result<std::string> verifyToken(const context::Context& ctx, client::Client& c) {
  auto body = c.Api().Call(ctx, "GET", {"account", "details"}, {}, nullptr);
  if (!body) {
    // A refusal by the service is reported as plain text: the status of an
    // ordinary failure, not that of a service error.
    if (auto* api = body.error().As<client::APIError>())
      return errors::Fail(errors::New(Sprintf("token validation failed: %s", Sprintf("%d %s", api->StatusCode, api->Message))));
    return errors::Fail(Errorf("token validation failed: %w", body.error()));
  }
  auto parsed = jsonenc::ParsePlain(*body);
  if (!parsed) return errors::Fail(Errorf("token validation failed: %w", Errorf("failed to decode response: %w", parsed.error())));
  nlohmann::json& doc = *parsed;
  // Each shape problem has its own message: a body without an object "data" gives "empty
  // response", while missing attributes or a missing, non-string or empty username all give "no
  // username".
  if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_object())
    return errors::Fail(errors::New("token validation failed: empty response"));
  const auto& data = doc["data"];
  auto attrs = data.find("attributes");
  if (attrs == data.end() || !attrs->is_object()) return errors::Fail(errors::New("token validation failed: no username in response"));
  auto user = attrs->find("username");
  if (user == attrs->end() || !user->is_string() || user->get<std::string>().empty())
    return errors::Fail(errors::New("token validation failed: no username in response"));
  return user->get<std::string>();
}

errors::Status saveToken(const context::Context& ctx, LoginOpts& opts, client::Client& c, const std::string& hostname,
                         const std::string& token) {
  // Verification comes before any write, so a token the service rejects never reaches the profile
  // file.
  auto user = verifyToken(ctx, c);
  if (!user) return errors::Fail(Errorf("failed to verify token: %w", user.error()));
  *user = text::StripControls(*user);  // the service's text, shown below
  auto cs = opts.IO->GetColorScheme();
  // A dry run stops after verification and only prints what would be saved; loginRun then restores
  // the previous token in the record.
  if (opts.DryRun) {
    (void)opts.IO->Err().Write(Sprintf("%s would save token to profile %q for host %s (user: %s)\n",
                                       cs.DryRunLabel().str(), opts.Profile->Name, hostname, *user));
    return {};
  }
  opts.Profile->Token = token;
  if (auto st = opts.Profile->Write(); !st) return errors::Fail(Errorf("failed to save token to profile: %w", st.error()));
  (void)opts.IO->ErrUnessential().Write(
      Sprintf("%s Successfully logged in to %s as %s\n", cs.SuccessIcon().str(), hostname, cmd::Bold(*opts.IO, *user)));
  return {};
}

}  // namespace

std::string tokenPageURL(const std::string& hostname) {
  return "https://" + hostname + "/app/settings/tokens?source=draxl-login";
}

// Reads byte by byte so nothing after the first newline is taken from the stream. `any` separates
// no input at all from a blank line: an empty stream gives "no token provided on stdin", while a
// lone newline gives "token is empty".
errors::Result<std::string> readTokenFromStdin(ioutil::Reader& in) {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    auto n = in.Read(&c, 1);
    if (!n) {
      if (n.error().Is(ioutil::EndOfInput)) break;
      return errors::Fail(Errorf("failed to read token from stdin: %w", n.error()));
    }
    // A zero-byte read without an error is tried again and does not count as input.
    if (*n == 0) continue;
    any = true;
    if (c == '\n') break;
    // Checked before appending, so a line of exactly kMaxLine bytes passes and one more byte fails
    // as too long; the newline itself never counts.
    if (line.size() >= kMaxLine) return errors::Fail(Errorf("failed to read token from stdin: %w", errors::New("token too long")));
    line += c;
  }
  if (!any) return errors::Fail(errors::New("no token provided on stdin"));
  std::string token = text::TrimSpace(line);
  if (token.empty()) return errors::Fail(errors::New("token is empty"));
  return token;
}

errors::Status loginRun(const context::Context& ctx, LoginOpts& opts) {
  if (!opts.Profile) return errors::Fail(errors::New("no profile loaded"));
  auto logger = logging::FromContext(ctx);
  std::string hostname = opts.Profile->GetHostname();
  // Logs whether the stdin path is taken, not the token itself.
  logger.Debug("starting login process", {"hostname", hostname, "token_from_stdin", opts.Token});

  auto token = opts.Token ? readTokenFromStdin(opts.IO->In()) : readTokenInteractive(opts, hostname);
  if (!token) {
    if (token.error().Is(errLoginCanceled)) return {};
    return errors::Fail(token.error());
  }
  // CheckToken is given the source, standard input or the prompt, along with the token; a
  // rejection stops the login before the record is touched.
  if (auto st = profile::CheckToken(*token, opts.Token ? "standard input" : "the prompt"); !st)
    return errors::Fail(st.error());

  // The client is made from the profile record, so it must carry the new
  // token; the file is written only after the service accepted it.
  std::string previous = opts.Profile->Token;
  opts.Profile->Token = *token;
  logger.Debug("verifying token", {"hostname", hostname});
  auto c = opts.NewClient();
  errors::Status st = c ? saveToken(ctx, opts, **c, hostname, *token)
                        : errors::Fail(Errorf("failed to create API client: %w", c.error()));
  // A token that was not saved does not stay in the record either.
  if (!st || opts.DryRun) opts.Profile->Token = previous;
  return st;
}

}  // namespace draxl::commands::auth
