#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "pkg/client/client.h"
#include "pkg/cmd/invocation.h"
#include "pkg/format/format.h"
#include "pkg/iostreams/iostreams.h"
#include "pkg/profile/profile.h"

namespace draxl::commands::auth {

std::shared_ptr<cmd::Command> NewCmdAuth(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdLogin(cmd::Invocation& inv);
std::shared_ptr<cmd::Command> NewCmdStatus(cmd::Invocation& inv);

struct LoginOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  // The invocation's profile record; the token is stored into it.
  std::shared_ptr<profile::Profile> Profile;
  std::function<errors::Status(const std::string& url)> OpenBrowser;
  bool Token = false;
  bool DryRun = false;
  // Makes the client that verifies the token (from the profile record).
  std::function<errors::Result<std::shared_ptr<client::Client>>()> NewClient;
};

// Ends a login the user declined; never shown.
extern const errors::Error errLoginCanceled;  // "login canceled"

errors::Status loginRun(const context::Context& ctx, LoginOpts& opts);
// One line of standard input, trimmed.
errors::Result<std::string> readTokenFromStdin(ioutil::Reader& in);
// The service's page for creating a token on `hostname`.
std::string tokenPageURL(const std::string& hostname);

// Opens `url` with the desktop's opener program, started directly (no
// shell); a failure to start it or a failing exit status is an error.
errors::Status openBrowser(const context::Context& ctx, const std::string& url);

// JSON payload of auth status.
struct StatusResult {
  std::string Hostname;
  std::string Username;
  std::string TokenType;
  // RFC 3339 text with the offset as received; empty when unknown.
  std::string ExpiresAt;
  bool Active = false;

  format::Value JSON() const;
};

struct StatusOpts {
  std::shared_ptr<iostreams::IOStreams> IO;
  std::shared_ptr<profile::Profile> Profile;
  std::shared_ptr<format::Outputter> Output;
  std::shared_ptr<client::Client> APIClient;
};

errors::Status runStatus(const context::Context& ctx, StatusOpts& opts);

// A timestamp in RFC 3339 form, checked and rewritten: `seconds` without a
// fraction, otherwise with the fraction's trailing zeros removed. "Z" stands
// for a zero offset. Nothing for text that is not such a timestamp.
std::optional<std::string> rfc3339(std::string_view text, bool seconds);

}  // namespace draxl::commands::auth
