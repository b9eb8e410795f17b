// Runs the built draxl binary the way a user does: with arguments, an
// environment and standard input, in an isolated HOME and configuration
// directory, capturing standard output, standard error and the exit status.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "readwrite.h"
#include "pty_runner.h"

namespace draxl::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;       // exit status, or 128 + signal number
  bool timed_out = false;
};

// A temporary directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program started in the background, for tests that signal it while it
// works or that close its output. Its standard output and error are read
// as they come, so it never waits on a full pipe; the first MiB of each is
// kept.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits until standard output holds `text`; false on timeout or at its end.
  bool WaitOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the end (killing the program on timeout) and returns what it
  // wrote and its status.
  RunResult Wait(std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  friend class Draxl;
  Process() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  pid_t pid_ = -1;
};

struct StartOptions {
  // Standard output is a pipe whose reader is already gone.
  bool closedStdout = false;
};

class Draxl {
 public:
  // A fresh HOME (and configuration directory inside it) per instance.
  Draxl();

  // Environment given to every run, on top of a minimal base (PATH, HOME,
  // DRAXL_CONFIG_DIR, and switches that keep runs offline and plain).
  void SetEnv(const std::string& key, const std::string& value) { env_[key] = value; }
  void UnsetEnv(const std::string& key) { env_.erase(key); }
  // Working directory of every run (the test's own when unset).
  void SetCwd(std::filesystem::path dir) { cwd_ = std::move(dir); }

  RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data = "",
                std::chrono::seconds timeout = std::chrono::seconds(60)) const;

  // Starts the binary in the background with the same environment;
  // standard input is empty.
  std::unique_ptr<Process> Start(const std::vector<std::string>& args, StartOptions opts = {}) const;

  // Starts the binary on a pseudo-terminal with the same environment.
  std::unique_ptr<Pty> StartPty(const std::vector<std::string>& args, unsigned short cols = 80) const;

  // The environment each run gets, for running draxl from a script.
  const std::map<std::string, std::string>& Env() const { return env_; }
  const std::filesystem::path& Home() const { return home_.path(); }
  std::filesystem::path ConfigDir() const { return home_.path() / "config"; }
  static std::string BinaryPath();
  // The binary's command line with `args`.
  static std::vector<std::string> Argv(const std::vector<std::string>& args);
  // A command line that runs `script` in sh with "$0" the binary and "$@"
  // the `args`, for what a shell sets up first (a umask, a redirection).
  static std::vector<std::string> ShellArgv(const std::string& script, const std::vector<std::string>& args = {});

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::optional<std::filesystem::path> cwd_;
};

// Runs any program with the given environment (not inherited).
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& stdin_data, std::chrono::seconds timeout,
                     const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace draxl::testing
