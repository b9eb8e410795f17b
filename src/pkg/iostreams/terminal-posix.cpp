/*
 * Provides POSIX terminal primitives: TTY and width checks, saving and restoring termios state,
 * and line reads that wait for input under a context. ReadLine keeps extra bytes in a caller-owned
 * buffer. ReadPassword turns echo off, reads one line through ReadLine, and then puts the saved
 * state back.
 */
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "lib/ioutil/ioutil.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/iostreams/terminal.h"

namespace draxl::iostreams::terminal {

struct State {
  termios t;
};

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<int> Width(int fd) {
  winsize ws{};
  // A zero column count is treated as unknown.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return static_cast<int>(ws.ws_col);
}

// Nothing to enable; the returned function does nothing and succeeds.
errors::Result<std::function<errors::Status()>> EnableVirtualTerminal(int) {
  // POSIX terminals interpret escape sequences natively.
  return std::function<errors::Status()>([] { return errors::Status{}; });
}

errors::Result<std::shared_ptr<State>> SaveState(int fd) {
  auto s = std::make_shared<State>();
  if (::tcgetattr(fd, &s->t) != 0) return errors::Fail(strfmt::Errorf("%s", std::strerror(errno)));
  return s;
}

errors::Status RestoreState(int fd, const State& s) {
  if (::tcsetattr(fd, TCSANOW, &s.t) != 0) return errors::Fail(strfmt::Errorf("%s", std::strerror(errno)));
  return {};
}

namespace {

errors::Error CancelCause(const context::Context& ctx) {
  auto c = ctx.Cause();
  return c ? c : ctx.Err();
}

}  // namespace

// A complete buffered line is returned without reading; otherwise reads append to pending until a
// line feed arrives.
errors::Result<std::string> ReadLine(int fd, const context::Context& ctx, std::string& pending) {
  std::string line;
  for (;;) {
    auto nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    auto ready = ioutil::WaitReadable(fd, ctx);
    if (!ready) return errors::Fail(ready.error());
    // WaitReadable returned false, meaning the context ended; its cause is reported when it has
    // one.
    if (!*ready) return errors::Fail(CancelCause(ctx));
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errors::Fail(strfmt::Errorf("read: %s", std::strerror(errno)));
    }
    // End of input fails even if pending holds a partial line, which stays there.
    if (n == 0) return errors::Fail(ioutil::EndOfInput);
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

errors::Result<std::string> ReadPassword(int fd, const context::Context& ctx, const std::function<void()>& echoOff) {
  auto saved = SaveState(fd);
  if (!saved) return errors::Fail(saved.error());
  termios t = (*saved)->t;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Canonical mode lets the terminal handle line editing, ISIG keeps Ctrl-C a signal, and ICRNL
  // turns Enter's carriage return into the line feed ReadLine waits for.
  t.c_lflag |= ICANON | ISIG;
  t.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errors::Fail(strfmt::Errorf("%s", std::strerror(errno)));
  if (echoOff) echoOff();
  // A local buffer, so bytes typed after the line are dropped on return.
  std::string pending;
  auto line = ReadLine(fd, ctx, pending);
  (void)RestoreState(fd, **saved);
  if (!line) return errors::Fail(line.error());
  std::string s = *line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace draxl::iostreams::terminal
