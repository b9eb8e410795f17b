/*
 * Runs a program on a pseudo-terminal: Start forks with forkpty, sets the window size and execs
 * with exactly the given environment, keeping the master side in fd_. Expect reads into out_ until
 * the text appears after mark_, then moves mark_ past it, so successive calls match in order. Wait
 * drains output while polling for exit, saves the status and kills the child at the deadline; the
 * destructor kills and reaps a child whose exit Wait has not recorded.
 */
#include "pty_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace draxl::testing {

std::unique_ptr<Pty> Pty::Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                unsigned short cols, unsigned short rows,
                                const std::optional<std::filesystem::path>& cwd) {
  // Built before the fork: the child may only call async-signal-safe functions.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve takes non-const char*, so args points into a copy it may use.
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);
  // An empty dir means the child stays in the caller's working directory.
  std::string dir = cwd ? cwd->string() : std::string();

  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  std::unique_ptr<Pty> p(new Pty());
  // forkpty stores the master side in fd_ and gives the child the other side as its controlling
  // terminal and standard streams.
  pid_t pid = ::forkpty(&p->fd_, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // The child exits 126 when it cannot enter dir and 127 when execve fails; execve does not
    // search PATH, so args[0] must be a path.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  p->pid_ = pid;
  ::fcntl(p->fd_, F_SETFD, FD_CLOEXEC);
  return p;
}

Pty::~Pty() {
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

// Returns 1 after appending output, 0 on timeout or interruption, and -1 on a poll error or at the
// end of the terminal.
int Pty::readSome(std::chrono::milliseconds timeout) {
  pollfd pfd{fd_, POLLIN, 0};
  int n = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  char buf[4096];
  ssize_t got = ::read(fd_, buf, sizeof buf);
  // EIO: every holder of the terminal's other side has closed it.
  if (got < 0 && errno == EINTR) return 0;
  if (got <= 0) return -1;
  out_.append(buf, static_cast<std::size_t>(got));
  return 1;
}

bool Pty::Expect(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only text after mark_ is searched, so the same output is never matched twice.
    if (auto at = out_.find(text, mark_); at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (readSome(left) < 0) return false;
  }
}

void Pty::Send(const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Calls after an exit return the saved status: an exit code, 128 plus the signal, or -1, which
// also marks a kill at the deadline.
int Pty::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Keep draining: a program blocked on a full terminal never ends.
    while (readSome(std::chrono::milliseconds(20)) > 0 && std::chrono::steady_clock::now() < deadline) {
    }
    int ws = 0;
    pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) {
      // After the exit, leftover output is read until a 50 ms poll finds nothing more.
      while (readSome(std::chrono::milliseconds(50)) > 0) {
      }
      exited_ = true;
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
      return -1;
    }
  }
}

}  // namespace draxl::testing
