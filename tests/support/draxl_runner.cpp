#include "draxl_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace draxl::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "draxl-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Draxl::BinaryPath() {
  const char* p = std::getenv("DRAXL_TEST_BINARY");
  if (!p || !*p) throw std::runtime_error("DRAXL_TEST_BINARY is not set");
  return p;
}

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

RunResult Draxl::Run(const std::vector<std::string>& args, const std::string& stdin_data,
                     std::chrono::seconds timeout) const {
  std::vector<std::string> argv{BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env_, stdin_data, timeout, cwd_);
}

std::unique_ptr<Pty> Draxl::StartPty(const std::vector<std::string>& args, unsigned short cols) const {
  std::vector<std::string> argv{BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Pty::Start(argv, env_, cols);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& stdin_data, std::chrono::seconds timeout,
                     const std::optional<std::filesystem::path>& cwd) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t deflt;
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGINT);
  sigaddset(&deflt, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &deflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> envs;
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    RunResult r;
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    r.status = 127;
    return r;
  }

  RunResult r;
  std::size_t written = 0;
  int fin = in[1];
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
  if (fin >= 0) ::close(fin);
  if (fout >= 0) ::close(fout);
  if (ferr >= 0) ::close(ferr);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  else if (WIFSIGNALED(ws)) r.status = 128 + WTERMSIG(ws);
  return r;
}

}  // namespace draxl::testing
