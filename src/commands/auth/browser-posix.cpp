#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/auth/auth.h"
#include "lib/strfmt/strfmt.h"

extern char** environ;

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
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&deflt, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string prog = kOpener;
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kOpener, &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errors::Fail(strfmt::Errorf("exec: %q: %s", kOpener, std::strerror(rc)));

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
