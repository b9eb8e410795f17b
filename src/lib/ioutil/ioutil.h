// Byte streams: the narrow reader and writer interfaces the program's
// terminal, logging and rendering code writes through.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::ioutil {

// Returned by Read at the end of input.
extern const errors::Error EndOfInput;  // "EOF"
// Returned by FdWriter when the reading end of its pipe is closed.
extern const errors::Error ClosedPipe;  // "write: broken pipe"

class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Status Write(std::string_view data) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes; EndOfInput when nothing is left.
  virtual errors::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// Writes to a file descriptor it does not own, retrying short writes.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  errors::Status Write(std::string_view data) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads a descriptor it does not own (standard input, a pipe, a FIFO opened
// with O_NONBLOCK, a file). Every wait for data ends when ctx is
// cancelled; Read then returns ctx's error.
class ContextReader final : public Reader {
 public:
  ContextReader(int fd, context::Context ctx) : fd_(fd), ctx_(std::move(ctx)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  int fd() const { return fd_; }

 private:
  int fd_;
  context::Context ctx_;
};

// Waits until fd is readable or ctx is done; false once ctx is done.
errors::Result<bool> WaitReadable(int fd, const context::Context& ctx);

// An in-memory buffer; safe to write from several threads.
class Buffer final : public Writer, public Reader {
 public:
  Buffer() = default;
  explicit Buffer(std::string initial) : data_(std::move(initial)) {}
  errors::Status Write(std::string_view data) override;
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::string String() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::string data_;
  std::size_t pos_ = 0;
};

class DiscardWriter final : public Writer {
 public:
  errors::Status Write(std::string_view) override { return {}; }
};

// A process-wide writer that drops everything.
Writer& Discard();

// How much a whole read may take.
struct Limit {
  std::size_t maxBytes;
};

// Input longer than a Limit: "larger than the limit of 256 MiB".
class TooLargeError final : public errors::Cause {
 public:
  explicit TooLargeError(std::size_t limit) : limit_(limit) {}
  std::string Text() const override;
  std::size_t Limit() const { return limit_; }

 private:
  std::size_t limit_;
};

// A byte count as people read it: "1 MiB", "64 KiB", "100 bytes".
std::string FormatSize(std::size_t bytes);

// Reads until the end of input; more than limit.maxBytes fails with
// TooLargeError once one byte past the limit has arrived.
errors::Result<std::string> ReadAll(Reader& r, Limit limit);

}  // namespace draxl::ioutil
