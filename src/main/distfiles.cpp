// Writes the files installed beside the binary: the manual pages, made from
// the same command records as the help, and the shell completion scripts.
// The build runs it; it is not installed.
//
//   draxl-distfiles OUTDIR DATE
//
// OUTDIR receives man/man1/*.1, bash-completion/completions/draxl,
// zsh/vendor-completions/_draxl and fish/vendor_completions.d/draxl.fish.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands/root/root.h"
#include "lib/dispatch/script.h"
#include "pkg/cmd/man.h"
#include "pkg/version/version.h"

namespace draxl::main {
namespace {

namespace fs = std::filesystem;

// These are the sections handed to cmd::ManPages as ManOptions::Common. Each is a title, a lead
// paragraph (empty for ENVIRONMENT and FILES) and term–description pairs. All of it is literal
// text, not derived from the code it describes, so a change to an exit status, a variable or a
// path elsewhere needs the matching entry changed here.
std::vector<cmd::ManSection> commonSections() {
  return {
      {"EXIT STATUS",
       "Under harness exec, draxl ends with the status of the command it ran.",
       {
           {"0", "Success."},
           {"1", "A usage error or any other failure."},
           {"2", "Not found: the resource or API path does not exist, or the token may not see it."},
           {"3", "Unauthorised: the service refused the token."},
           {"4", "Network failure."},
           {"5", "Server error (an HTTP status of 500 or above)."},
           {"6", "The inspected thing failed: a failed run for run status, no working token for auth status."},
           {"127", "Unknown command."},
           {"130", "Cancelled by an interrupt or termination signal."},
       }},

      {"ENVIRONMENT",
       "",
       {
           {"DRAXL_CONFIG_DIR", "The configuration directory, instead of ~/.config/draxl."},
           {"DRAXL_TOKEN", "The API token of the default profile when the profile holds none."},
           {"DRAXL_TOKEN_<name>", "The API token of the profile <name> when the profile holds none."},
           {"VL_TOKEN_<host>",
            "The API token for a host when neither the profile, DRAXL_TOKEN nor the credentials file gives one; points "
            "in the host name are written as _ and hyphens as __."},
           {"DRAXL_HOSTNAME",
            "The host given to the default profile when draxl creates it (otherwise app.zarnvorlent.io)."},
           {"DRAXL_ORGANIZATION", "The organization used when the profile sets no default_organization."},
           {"DRAXL_EXEC_SESSION", "Set by harness exec for the command it runs: the session that permits deletes."},
           {"DRAXL_TELEMETRY",
            "Trace telemetry: false, 0, no, off or disabled turn it off, log writes spans to standard error; it "
            "overrides the profile's telemetry property."},
           {"DO_NOT_TRACK", "1 or true turns trace telemetry off, whatever else is set."},
           {"OTEL_EXPORTER_OTLP_ENDPOINT, OTEL_EXPORTER_OTLP_HEADERS, OTEL_EXPORTER_OTLP_TIMEOUT, "
            "OTEL_EXPORTER_OTLP_CERTIFICATE",
            "The OTLP/HTTP trace collector and how to reach it; OTEL_EXPORTER_OTLP_TRACES_HEADERS, _TIMEOUT and "
            "_CERTIFICATE win over their general forms."},
           {"OTEL_SERVICE_NAME, OTEL_RESOURCE_ATTRIBUTES", "Resource attributes of the exported traces."},
           {"TRACEPARENT, TRACESTATE", "A W3C trace context that the command's trace continues."},
           {"CI", "When set, output is taken to be for a machine: no colour unless forced, and traces say so."},
           {"PINGWELL_DISABLE", "Any non-empty value turns the background check for a newer version off."},
           {"PINGWELL_TIMEOUT", "Milliseconds the version check may take (default 3000)."},
           {"NO_COLOR", "Any non-empty value turns colour off."},
           {"CLICOLOR, CLICOLOR_FORCE", "CLICOLOR=0 turns colour off; a CLICOLOR_FORCE other than 0 forces it on."},
           {"SSL_CERT_FILE, SSL_CERT_DIR", "A file or folder of trusted certificate authorities for HTTPS."},
           {"https_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY",
            "The proxy for HTTPS requests and the hosts reached without it."},
           {"CLAUDE_CONFIG_DIR, CODEX_HOME",
            "Where harness install puts a skill for those agents with --global; other agents are told apart by the "
            "variables they set."},
           {"COMP_LINE, COMP_POINT", "Set by a shell asking for completions (see draxl-completion(1))."},
       }},

      {"FILES",
       "",
       {
           {"~/.config/draxl/", "The configuration directory (or DRAXL_CONFIG_DIR)."},
           {"~/.config/draxl/active_profile.kdn", "The name of the active profile."},
           {"~/.config/draxl/profiles/<name>.kdn", "One file per profile, with its token (mode 0600)."},
           {"~/.config/draxl/device_id", "A random identifier of this installation, sent with traces."},
           {"~/.config/draxl/caches/<host>/", "Files fetched from a host, such as its OpenAPI document."},
           {"~/.config/draxl/exec/", "Sessions opened by harness exec."},
           {"~/.config/draxl/pingwell_cache, ~/.config/draxl/pingwell_signature",
            "The last answer of the version check."},
           {"~/.vorlent.d/credentials.vlrc.json",
            "Tokens written by the service's own command-line tool, read by host."},
       }},
  };
}

// Creates missing parent folders and replaces any existing file. The create_directories error is
// not checked on its own: if that step fails, opening the stream fails. close() runs before the
// check, so a failed flush of the last bytes also counts as a failure.
bool writeFile(const fs::path& p, const std::string& text) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "draxl-distfiles: cannot write %s\n", p.c_str());
    return false;
  }
  return true;
}

// Returns 2 on a wrong argument count, 1 on the first page or script that cannot be made or
// written, and 0 otherwise. Files written before a failure stay on disk.
int run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draxl-distfiles OUTDIR DATE\n");
    return 2;
  }
  fs::path out = argv[1];
  cmd::Invocation inv;
  // The command tree is built with the same NewCmdRoot as the program, but against test streams,
  // an Outputter on them and a default-constructed profile. The pages therefore come out as plain
  // text with no escape sequences.
  auto io = std::make_shared<iostreams::Testing>();  // no colour: plain texts
  inv.IO = io;
  inv.Output = std::make_shared<format::Outputter>(io);
  inv.Profile = std::make_shared<profile::Profile>();
  auto root = commands::root::NewCmdRoot(inv);

  // DATE is passed through verbatim, not parsed, so the pages show whatever text the build
  // supplies.
  cmd::ManOptions o;
  o.Date = argv[2];
  o.Source = "draxl " + version::Version();
  o.Manual = "draxl Manual";
  o.Common = commonSections();

  // A renamed or hidden command must not leave its old page behind.
  std::error_code ec;
  // Only the man tree is cleared; the completion scripts live at fixed paths and writeFile
  // truncates them in place. Passing ec keeps a missing folder, as on a first run, from being an
  // error.
  fs::remove_all(out / "man", ec);
  // Each page goes to man/man1/<Name>.1; for example, a page named draxl-completion lands in
  // man/man1/draxl-completion.1.
  for (const auto& page : cmd::ManPages(*root, o))
    if (!writeFile(out / "man/man1" / (page.Name + ".1"), page.Text)) return 1;

  // Each entry pairs the shell name given to CompletionScript with its file path relative to
  // OUTDIR, matching the layout listed above.
  const std::pair<const char*, fs::path> scripts[] = {
      {"bash", "bash-completion/completions/draxl"},
      {"zsh", "zsh/vendor-completions/_draxl"},
      {"fish", "fish/vendor_completions.d/draxl.fish"},
  };
  for (const auto& [shell, path] : scripts) {
    auto script = dispatch::CompletionScript(shell, "draxl", "draxl");
    // When CompletionScript gives no script, the run ends with 1, as for a write failure. Scripts
    // already written remain on disk.
    if (!script || !writeFile(out / path, *script)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace draxl::main

// The process exit status is run's result: 0, 1 or 2.
int main(int argc, char** argv) { return draxl::main::run(argc, argv); }
