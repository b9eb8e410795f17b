/*
 * Implements the stream types over POSIX descriptors and an in-memory string, plus ReadAll, which
 * drains any Reader up to a byte limit. Every reader signals the end of input with the shared
 * EndOfInput error rather than a zero count, and ReadAll relies on that to stop.
 */
#include "lib/ioutil/ioutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "lib/strfmt/strfmt.h"

namespace draxl::ioutil {

const errors::Error EndOfInput = errors::New("EOF");
const errors::Error ClosedPipe = errors::New("write: broken pipe");

errors::Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // EPIPE reaches here only when SIGPIPE does not end the process; it is returned as the
      // ClosedPipe value so callers can compare against it.
      if (errno == EINTR) continue;
      if (errno == EPIPE) return errors::Fail(ClosedPipe);
      return errors::Fail(strfmt::Errorf("write: %s", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

errors::Result<std::size_t> FdReader::Read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(strfmt::Errorf("read: %s", std::strerror(errno)));
    }
    // A request for zero bytes returns a plain 0; only an empty read that asked for data means end
    // of file.
    if (r == 0 && n > 0) return errors::Fail(EndOfInput);
    return static_cast<std::size_t>(r);
  }
}

errors::Result<bool> WaitReadable(int fd, const context::Context& ctx) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {ctx.DoneFd(), POLLIN, 0}};
    // When the done descriptor is negative, only fd is polled; a timeout of -1 waits without
    // limit.
    int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(strfmt::Errorf("poll: %s", std::strerror(errno)));
    }
    // Cancellation is checked before readiness, so a done context wins even when data is waiting.
    if (ctx.Done()) return false;
    if (p[0].revents) return true;
  }
}

errors::Result<std::size_t> ContextReader::Read(char* buf, std::size_t n) {
  for (;;) {
    auto ready = WaitReadable(fd_, ctx_);
    if (!ready) return errors::Fail(ready.error());
    if (!*ready) return errors::Fail(ctx_.Err());
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0) {
      // EAGAIN, which a non-blocking descriptor gives when nothing is left to read after the wait,
      // sends the loop back to waiting.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errors::Fail(strfmt::Errorf("read: %s", std::strerror(errno)));
    }
    if (r == 0 && n > 0) return errors::Fail(EndOfInput);
    return static_cast<std::size_t>(r);
  }
}

errors::Status Buffer::Write(std::string_view data) {
  std::lock_guard<std::mutex> l(mu_);
  data_.append(data);
  return {};
}

errors::Result<std::size_t> Buffer::Read(char* buf, std::size_t n) {
  std::lock_guard<std::mutex> l(mu_);
  // Writes append and reads only advance pos_, so the string is not compacted until Reset; String
  // returns only the unread part.
  if (pos_ >= data_.size() && n > 0) return errors::Fail(EndOfInput);
  std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

std::string Buffer::String() const {
  std::lock_guard<std::mutex> l(mu_);
  return data_.substr(pos_);
}

void Buffer::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  data_.clear();
  pos_ = 0;
}

Writer& Discard() {
  static DiscardWriter d;
  return d;
}

std::string TooLargeError::Text() const { return "larger than the limit of " + FormatSize(limit_); }

std::string FormatSize(std::size_t bytes) {
  // Only a unit that divides the count exactly is used, largest first: 3145728 gives "3 MiB",
  // while 1536 stays "1536 bytes".
  constexpr std::size_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (bytes >= GiB && bytes % GiB == 0) return std::to_string(bytes / GiB) + " GiB";
  if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
  if (bytes >= KiB && bytes % KiB == 0) return std::to_string(bytes / KiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

errors::Result<std::string> ReadAll(Reader& r, Limit limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the limit tells a file of exactly the limit from a larger one.
    std::size_t room = limit.maxBytes - std::min(limit.maxBytes, out.size()) + 1;
    // Example with maxBytes 10, after 10 bytes: room is 1, so an eleventh byte fails with
    // TooLargeError, while EndOfInput returns the ten. room never falls below 1, so every read
    // asks for data.
    auto n = r.Read(buf, std::min(sizeof buf, room));
    if (!n) {
      if (n.error().Is(EndOfInput)) return out;
      return errors::Fail(n.error());
    }
    out.append(buf, *n);
    if (out.size() > limit.maxBytes) return errors::Fail(errors::Make<TooLargeError>(limit.maxBytes));
  }
}

}  // namespace draxl::ioutil
