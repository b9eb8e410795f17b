/*
 * Starts a child with inherited streams and waits for it. It returns the child's exit code, 128
 * plus the signal number when a signal ended it, or 1 otherwise. Once the context is done, the
 * child gets one SIGKILL and is still reaped. Between non-blocking waits it polls a pidfd and the
 * context's done descriptor for up to a second, or sleeps 20 ms when there is no pidfd.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/harness/harness.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/child.h"

namespace draxl::commands::harness {

errors::Result<int> runChild(const context::Context& ctx, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
  // The program is looked up in this process's search path, not the child's.
  auto started = cmd::StartChild(argv, env, cmd::ChildStreams::Inherit);
  if (!started) return errors::Fail(started.error());
  pid_t pid = *started;

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool killed = false;
  for (;;) {
    int ws = 0;
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      if (WIFEXITED(ws)) return WEXITSTATUS(ws);
      if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
      return 1;
    }
    // EINTR is retried; any other wait error closes the pidfd and fails.
    if (r < 0 && errno != EINTR) {
      int e = errno;
      if (pidfd >= 0) ::close(pidfd);
      return errors::Fail(strfmt::Errorf("wait: %s", std::strerror(e)));
    }
    if (ctx.Done() && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {ctx.DoneFd(), POLLIN, 0}};
    if (pidfd >= 0) {
      ::poll(fds, fds[1].fd >= 0 && !killed ? 2 : 1, 1000);
    } else {
      ctx.SleepFor(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace draxl::commands::harness
