/*
 * Starts child processes for the tests. TempDir makes and removes a scratch directory. Draxl keeps
 * an isolated HOME and a fixed environment and passes the binary's command line to RunProgram,
 * Process or Pty. The local spawn helper gives each child exactly that environment, the chosen
 * descriptors as its standard streams, default handling for SIGPIPE, SIGINT and SIGTERM, and a
 * process group of its own, so killing the negative pid reaches the whole group. RunProgram writes
 * input and reads output in one poll loop, while Start hands reading to a thread that shares an
 * Impl with the Process under its mutex.
 */
#include "draxl_runner.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <mutex>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace draxl::testing {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, which is why the template is a mutable string; failure
  // throws.
  std::string tmpl = (std::filesystem::temp_directory_path() / "draxl-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Draxl::BinaryPath() {
  const char* p = std::getenv("DRAXL_TEST_BINARY");
  // Every command line starts here, so an unset or empty variable stops a test before anything is
  // spawned.
  if (!p || !*p) throw std::runtime_error("DRAXL_TEST_BINARY is not set");
  return p;
}

// home_ is constructed before this body runs, so its path is ready for HOME and ConfigDir; of the
// test's own environment only the sanitizer option variables are carried over.
Draxl::Draxl() {
  env_["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  env_["HOME"] = home_.path().string();
  env_["DRAXL_CONFIG_DIR"] = ConfigDir().string();
  env_["PINGWELL_DISABLE"] = "1";
  env_["DO_NOT_TRACK"] = "1";
  env_["TERM"] = "dumb";
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env_[keep] = v;
}

std::vector<std::string> Draxl::Argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> Draxl::ShellArgv(const std::string& script, const std::vector<std::string>& args) {
  // sh -c puts the argument after the script in $0 and the rest in $@, so the script names the
  // binary as "$0".
  std::vector<std::string> argv{"/bin/sh", "-c", script, BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult Draxl::Run(const std::vector<std::string>& args, const std::string& stdin_data,
                     std::chrono::seconds timeout) const {
  return RunProgram(Argv(args), env_, stdin_data, timeout, cwd_);
}

std::unique_ptr<Pty> Draxl::StartPty(const std::vector<std::string>& args, unsigned short cols) const {
  return Pty::Start(Argv(args), env_, cols);
}

namespace {

// Starts argv with exactly env, the given descriptors as its standard
// streams, default signal handling and a process group of its own.
// Returns the process id, or the spawn error as a negative number.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::optional<std::filesystem::path>& cwd, int in, int out, int err) {
  // The dup2 actions run in the child before exec; the pipe ends are O_CLOEXEC, and only their
  // copies on 0, 1 and 2 survive exec.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask keeps the child from inheriting signals the test process blocks.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGINT);
  sigaddset(&deflt, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // Group 0 with POSIX_SPAWN_SETPGROUP makes the child leader of a new group whose id equals its
  // pid.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // envs owns the "key=value" strings that cenv points into, so it must live until posix_spawnp
  // has returned.
  std::vector<std::string> envs;
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns an error number rather than setting errno; negating it keeps it apart
  // from any pid, e.g. error 2 comes back as -2.
  return rc == 0 ? pid : -rc;
}

// A normal exit gives its code and a death by signal gives 128 plus the signal, e.g. SIGKILL (9)
// gives 137; anything else gives -1.
int exitStatus(pid_t pid) {
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

}  // namespace

// Shared by the Process and its reader thread: result and done change only under mu, and cv is
// notified for each kept chunk and at the end.
struct Process::Impl {
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  RunResult result;
  bool done = false;
};

Process::~Process() {
  if (!impl_) return;
  // A joinable reader means Wait never ran: killing the whole group closes the pipes, so the
  // reader finishes and the child can be reaped.
  if (impl_->reader.joinable()) {
    ::kill(-pid_, SIGKILL);
    impl_->reader.join();
    (void)exitStatus(pid_);
  }
}

// Reaches the child only, not the rest of its process group.
void Process::Signal(int sig) const { ::kill(pid_, sig); }

bool Process::WaitOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(impl_->mu);
  // The predicate also wakes on done, so a finished program without a match returns at once, and
  // the second find turns that wake into false.
  return impl_->cv.wait_for(l, timeout, [&] { return impl_->result.out.find(text) != std::string::npos || impl_->done; }) &&
         impl_->result.out.find(text) != std::string::npos;
}

RunResult Process::Wait(std::chrono::seconds timeout) {
  {
    std::unique_lock<std::mutex> l(impl_->mu);
    // On timeout the group is killed; the reader then sees the pipes close and sets done, and the
    // join below waits for it.
    if (!impl_->cv.wait_for(l, timeout, [&] { return impl_->done; })) {
      impl_->result.timed_out = true;
      ::kill(-pid_, SIGKILL);
    }
  }
  impl_->reader.join();
  // The status is read only after the reader has finished, so the result returned is complete.
  impl_->result.status = exitStatus(pid_);
  return impl_->result;
}

std::unique_ptr<Process> Draxl::Start(const std::vector<std::string>& args, StartOptions opts) const {
  auto argv = Argv(args);
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the child except where spawn duplicates the write ends
  // onto 1 and 2.
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // Standard input is /dev/null, so a program that reads it sees end of input at once.
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Without a reader, every write to the pipe fails.
  if (opts.closedStdout) {
    ::close(out[0]);
    // -1 tells the reader thread there is no standard output to poll.
    out[0] = -1;
  }
  // The parent's copies of the write ends are closed right after spawn, or the reader would never
  // see end of file when the child exits.
  pid_t pid = spawn(argv, env_, cwd_, in, out[1], err[1]);
  ::close(in);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(-pid));
  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->impl_ = std::make_unique<Process::Impl>();
  Process::Impl* impl = p->impl_.get();
  // The thread owns the read ends and closes each on end of file or a read error. It stops when
  // both are closed or poll fails with something other than EINTR, then sets done. impl stays
  // valid because ~Process joins the thread before Impl is destroyed.
  impl->reader = std::thread([impl, fout = out[0], ferr = err[0]]() mutable {
    while (fout >= 0 || ferr >= 0) {
      std::vector<pollfd> fds;
      if (fout >= 0) fds.push_back({fout, POLLIN, 0});
      if (ferr >= 0) fds.push_back({ferr, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      for (auto& f : fds) {
        if (!f.revents) continue;
        char buf[65536];
        ssize_t k = ::read(f.fd, buf, sizeof buf);
        std::lock_guard<std::mutex> l(impl->mu);
        if (k <= 0) {
          ::close(f.fd);
          (f.fd == fout ? fout : ferr) = -1;
        } else {
          // Endless output is drained, but only its first MiB is kept.
          std::string& to = f.fd == fout ? impl->result.out : impl->result.err;
          // The size is checked before appending, so up to one 65536-byte read past 1 MiB can be
          // kept.
          if (to.size() < (1u << 20)) to.append(buf, static_cast<std::size_t>(k));
          impl->cv.notify_all();
        }
      }
    }
    std::lock_guard<std::mutex> l(impl->mu);
    impl->done = true;
    impl->cv.notify_all();
  });
  return p;
}

// Unlike Process, output is kept uncapped and input is written in the same loop, so a child that
// fills its output before reading its input does not stall the run.
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& stdin_data, std::chrono::seconds timeout,
                     const std::optional<std::filesystem::path>& cwd) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  pid_t pid = spawn(argv, env, cwd, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A failed spawn is reported as status 127 with the reason in err, and there is no child to
  // reap.
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    RunResult r;
    r.err = std::string("spawn failed: ") + std::strerror(-pid);
    r.status = 127;
    return r;
  }

  RunResult r;
  std::size_t written = 0;
  int fin = in[1];
  // Empty input closes the pipe at once so the child sees end of file; otherwise the write end is
  // non-blocking, so a full pipe returns EAGAIN instead of stalling the output reads.
  if (stdin_data.empty()) {
    ::close(fin);
    fin = -1;
  } else {
    ::fcntl(fin, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fout = out[0], ferr = err[0];
  while (fout >= 0 || ferr >= 0) {
    std::vector<pollfd> fds;
    if (fout >= 0) fds.push_back({fout, POLLIN, 0});
    if (ferr >= 0) fds.push_back({ferr, POLLIN, 0});
    if (fin >= 0) fds.push_back({fin, POLLOUT, 0});
    // The time left is recomputed each pass, so timeout bounds the whole run, not each poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == fin) {
        ssize_t w = ::write(fin, stdin_data.data() + written, stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Any write error other than EAGAIN counts all input as written, which closes the pipe on
        // the next check.
        if (w < 0 && errno != EAGAIN) written = stdin_data.size();
        if (written >= stdin_data.size()) {
          ::close(fin);
          fin = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t k = ::read(p.fd, buf, sizeof buf);
      if (k <= 0) {
        ::close(p.fd);
        (p.fd == fout ? fout : ferr) = -1;
      } else {
        (p.fd == fout ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
      }
    }
  }
  // Ends left open by a timeout or a poll failure are closed before the wait; after a timeout the
  // group has been killed, so waitpid returns.
  if (fin >= 0) ::close(fin);
  if (fout >= 0) ::close(fout);
  if (ferr >= 0) ::close(ferr);
  r.status = exitStatus(pid);
  return r;
}

}  // namespace draxl::testing
