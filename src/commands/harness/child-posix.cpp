#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/harness/harness.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::commands::harness {

errors::Result<int> runChild(const context::Context& ctx, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env) {
  // The child gets the default signal setup, not this process's blocked
  // interrupt and termination signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&deflt, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // Look the program up in this process's search path, not the child's.
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], nullptr, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errors::Fail(strfmt::Errorf("exec: %q: %s", argv[0], std::strerror(rc)));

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
