#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/auth/auth.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/child.h"

namespace draxl::commands::auth {

namespace {

// The desktop's program that hands an address to the default browser.
constexpr const char* kOpener = "xdg-open";
// How long to wait for the opener to report; a slower one is left running.
constexpr auto kOpenerWait = std::chrono::seconds(10);

}  // namespace

errors::Status openBrowser(const context::Context& ctx, const std::string& url) {
  // The address is one argument of a program started directly, never text
  // for a shell. Its output would break into the prompt, so it goes nowhere.
  auto started = cmd::StartChild({kOpener, url}, std::nullopt, cmd::ChildStreams::Discard);
  if (!started) return errors::Fail(started.error());
  pid_t pid = *started;

  auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int ws = 0;
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return {};
      if (WIFEXITED(ws)) return errors::Fail(strfmt::Errorf("%s: exit status %d", kOpener, WEXITSTATUS(ws)));
      return errors::Fail(strfmt::Errorf("%s: ended by signal %d", kOpener, WTERMSIG(ws)));
    }
    if (r < 0 && errno != EINTR) return errors::Fail(strfmt::Errorf("wait: %s", std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) return {};
    if (!ctx.SleepFor(std::chrono::milliseconds(20))) return errors::Fail(ctx.Cause());
  }
}

}  // namespace draxl::commands::auth
