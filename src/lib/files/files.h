// Where the program keeps its files and how it writes them: the home and
// configuration directories, file-system errors in the "op path: reason"
// form, directory creation and whole-file atomic writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace draxl::files {

// A failed file-system call: "op path: reason"; without an op (a file
// refused for what it is) "path: reason".
class PathError final : public errors::Cause {
 public:
  PathError(std::string op, std::string path, int err);
  PathError(std::string op, std::string path, std::string reason);
  std::string Text() const override { return text_; }
  std::string TypeName() const override { return "*fs.PathError"; }
  // One made from ENOENT is ErrNotExist.
  bool Matches(const errors::Cause& target) const override;
  // 0 when the reason is not a system error.
  int Errno() const { return err_; }
  // The text after the path.
  const std::string& Reason() const { return reason_; }

 private:
  std::string text_;
  std::string reason_;
  int err_;
};

errors::Error NewPathError(std::string_view op, const std::string& path, int err);

// A PathError's reason (the text after its path), else the error's text:
// for messages that name the path themselves.
std::string Reason(const errors::Error& e);

// Matches (Error::Is) a PathError made from ENOENT.
extern const errors::Error ErrNotExist;  // "file does not exist"

// True for a PathError made from ENOENT.
bool IsNotExist(const errors::Error& e);

// --- directories ---------------------------------------------------------

// HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH; looked up
// once per process.
errors::Result<std::string> HomeDir();

// Expands a leading "~" (alone or before a slash or backslash) to HomeDir;
// the result is cleaned as path joining does. Other paths stay as they are.
errors::Result<std::string> ExpandHome(const std::string& path);

// ExpandHome of a configuration directory, failing with "error expanding
// draxl config directory path %q: %w".
errors::Result<std::string> ExpandConfigDir(const std::string& path);

// DRAXL_CONFIG_DIR when non-empty, else "~/.config/draxl/", expanded.
errors::Result<std::string> ConfigDir();

enum class Umask {
  Apply,   // the mode is filtered by the umask, as a plain create does
  Ignore,  // the mode is set exactly
};

// Creates path and its missing parents with mode; existing folders are
// left as they are.
errors::Status MkdirAll(const std::string& path, unsigned mode, Umask umask);

// --- reads ---------------------------------------------------------------

enum class Symlinks {
  Follow,  // a link to a regular file reads that file
  Refuse,  // a link fails to open
};

struct ReadOptions {
  // Larger files fail with "PATH: larger than the limit of N".
  std::size_t maxBytes;
  Symlinks symlinks = Symlinks::Follow;
};

// Reads a whole regular file. Anything else (a FIFO, a device, a folder, a
// link to one) fails at once with "PATH: not a regular file (named pipe)"
// without waiting on it, and so does a file holding more than
// options.maxBytes, whatever its size claims. Failures are PathErrors.
errors::Result<std::string> ReadFile(const std::string& path, ReadOptions options);

// --- atomic writes -------------------------------------------------------

// A whole file written beside its final path and put there only when
// complete, so readers see the old content or the new, never a mix, and an
// interrupted write leaves the path untouched. The temporary file is made
// exclusively and never through a symbolic link, its mode is set on the
// descriptor, and it is removed on every failure. Leftovers of writes
// killed half-way are swept from the folder by the next write there.
class AtomicFile {
 public:
  enum class Existing {
    Replace,  // the new file replaces one at the path
    Keep,     // a file at the path stays, and Commit reports false
  };
  struct Options {
    unsigned mode = 0600;
    Umask umask = Umask::Ignore;
    Existing existing = Existing::Replace;
  };

  static errors::Result<AtomicFile> Create(const std::string& path, Options options);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  // An uncommitted temporary file is removed.
  ~AtomicFile();

  // The descriptor of the file being written (a lock taken on it stays on
  // the file at the path).
  int Fd() const { return fd_; }
  errors::Status Write(std::string_view data);
  // Syncs the file, puts it at the path and syncs the folder. False when
  // Existing::Keep found a file at the path; nothing changed then.
  errors::Result<bool> Commit();
  // Hands the still open descriptor over after a Commit that returned true
  // (otherwise -1); destruction closes it unless it was taken.
  int Release();

 private:
  AtomicFile(std::string path, std::string tmp, int fd, Options options)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd), options_(options) {}
  std::string path_;
  std::string tmp_;  // empty once committed
  int fd_ = -1;
  Options options_;
  bool placed_ = false;
};

// Create, Write and Commit in one.
errors::Result<bool> WriteFileAtomic(const std::string& path, std::string_view data, AtomicFile::Options options);

// A fresh name for a temporary entry of a folder, made from base: a leading
// "." and the suffix that IsTempName looks for.
std::string TempName(std::string_view base);

// Whether a folder entry's name is a temporary one (TempName).
bool IsTempName(std::string_view name);

// Removes the folder's temporary entries (a folder with what it holds)
// older than a minute: what writes killed half-way left behind.
void SweepStale(const std::string& dir);

}  // namespace draxl::files
