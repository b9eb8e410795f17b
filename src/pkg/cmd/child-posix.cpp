/*
 * Starts a child process with posix_spawnp and returns its process ID. When asked, the three
 * standard streams are reopened on /dev/null; the child's signal mask is cleared and SIGINT,
 * SIGTERM, SIGPIPE and SIGQUIT go back to their default actions. The argument and environment
 * arrays point into the caller's strings, so they only need to live for the spawn call.
 */
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>

#include "lib/strfmt/strfmt.h"
#include "pkg/cmd/child.h"

extern char** environ;

namespace draxl::cmd {

errors::Result<int> StartChild(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env,
                               ChildStreams streams) {
  // An empty argv would leave no program name for cargv[0], so it is refused before any spawn
  // state is set up.
  if (argv.empty()) errors::ProgrammingError("StartChild without a program");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (streams == ChildStreams::Discard) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&deflt, s);
  // Without SETSIGMASK the child would inherit this process's blocked signals, and without
  // SETSIGDEF it would keep an ignored SIGPIPE or similar disposition.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  if (env) {
    for (const auto& e : *env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
  }

  pid_t pid = 0;
  // posix_spawnp returns the error number rather than setting errno, which is why rc itself is
  // passed to strerror.
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), env ? cenv.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errors::Fail(strfmt::Errorf("exec: %q: %s", argv[0], std::strerror(rc)));
  return static_cast<int>(pid);
}

}  // namespace draxl::cmd
