// Runs a program on a real pseudo-terminal (standard input, output and
// error all on it), for behaviour that only shows at a terminal: prompts,
// hidden input, colour, the terminal's width, Ctrl-C.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace draxl::testing {

class Pty {
 public:
  // Starts argv[0] (a path) with exactly `env`, on a terminal of the given size.
  static std::unique_ptr<Pty> Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    unsigned short cols = 80, unsigned short rows = 24,
                                    const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Reads until `text` appears after the previous match; false on timeout or
  // end of output.
  bool Expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Types `data` (a line needs its own "\r" or "\n").
  void Send(const std::string& data);
  // Ctrl-C as typed: the terminal sends SIGINT to the foreground process group.
  void Interrupt() { Send("\x03"); }
  // Waits for the program to end and reads what is left; the exit status,
  // 128 + signal number, or -1 on timeout (the program is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the program wrote so far (terminal line endings "\r\n" as sent).
  const std::string& Output() const { return out_; }
  pid_t Pid() const { return pid_; }

 private:
  Pty() = default;
  // Reads what is available within `timeout`: 1 when something was read,
  // 0 when nothing came, -1 at end of output.
  int readSome(std::chrono::milliseconds timeout);

  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_;
  std::size_t mark_ = 0;
};

}  // namespace draxl::testing
