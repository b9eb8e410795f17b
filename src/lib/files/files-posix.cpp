/*
 * Gives POSIX helpers for bounded reads of regular files, nested directory creation and atomic
 * file replacement. AtomicFile::Create first sweeps old temporaries from the target's folder, then
 * opens a fresh, randomly named temporary beside the target. Write fills it. Commit syncs it,
 * renames it onto the path and syncs the folder. Until Commit succeeds, the destructor closes and
 * unlinks the temporary, so a failed or abandoned write leaves the target untouched.
 * WriteFileAtomic runs that sequence in one call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "lib/files/files.h"
#include "lib/ioutil/ioutil.h"

namespace draxl::files {

namespace {

// Temporaries are named ".BASE.<10 chars>.draxl-tmp", and IsTempName recognises them by the
// leading dot and this suffix.
constexpr std::string_view kTempSuffix = ".draxl-tmp";
// Temporaries older than this are taken as left behind by a writer that died, and SweepStale
// removes them.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Examples: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Avoids a doubled slash, so join("/", "x") is "/x" and not "//x".
std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Syncing the directory makes a rename in it durable; a folder that cannot be opened is skipped
// silently.
void syncDir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)::fsync(dfd);
  ::close(dfd);
}

// What a file that is not a regular one is, for messages.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISLNK(mode)) return "symbolic link";
  return "unknown file type";
}

}  // namespace

// With Symlinks::Refuse, O_NOFOLLOW makes the open fail when the last path element is a symbolic
// link.
errors::Result<std::string> ReadFile(const std::string& path, ReadOptions options) {
  // Non-blocking, so a FIFO without a writer cannot hold up the open; the
  // type check below refuses it before any read.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.symlinks == Symlinks::Refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errors::Fail(NewPathError("open", path, errno));
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return errors::Fail(NewPathError("stat", path, errno));
  // The op is left empty, so the text reads "PATH: not a regular file (directory)".
  if (!S_ISREG(st.st_mode))
    return errors::Fail(errors::Make<PathError>("", path, "not a regular file (" + kindOf(st.st_mode) + ")"));
  // The size is only a hint (the file may grow while it is read), good
  // for one allocation in the common case.
  std::string out;
  out.reserve(std::min(static_cast<std::size_t>(st.st_size), options.maxBytes) + 1);
  char buf[65536];
  for (;;) {
    // One byte past the limit tells a file of exactly the limit from a larger one.
    std::size_t room = options.maxBytes - std::min(options.maxBytes, out.size()) + 1;
    // With maxBytes 10 and 10 bytes already read, room is 1. One more byte read means the file
    // exceeds the limit; a read of 0 means it was exactly 10.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(NewPathError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // The size error stays a PathError, so Reason still gives the bare cause text.
    if (out.size() > options.maxBytes)
      return errors::Fail(errors::Make<PathError>("", path, ioutil::TooLargeError(options.maxBytes).Text()));
  }
}

// Fills 10 random bytes, retrying on short or failed reads, and maps each byte to one of 36
// characters. For base "rc" the result is ".rc." plus 10 characters plus ".draxl-tmp".
std::string TempName(std::string_view base) {
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char b[10];
  for (std::size_t got = 0; got < sizeof b;) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string s = "." + std::string(base) + ".";
  for (unsigned char c : b) s.push_back(chars[c % 36]);
  return s + std::string(kTempSuffix);
}

bool IsTempName(std::string_view name) { return name.starts_with('.') && name.ends_with(kTempSuffix); }

// Names are gathered first and removed only after closedir, so the directory is not changed while
// it is being read. Symbolic links are judged by their own mtime, whole seconds only. Every
// failure is ignored.
void SweepStale(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  auto cutoff = std::chrono::system_clock::now() - kStaleAfter;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    if (mtime < cutoff) stale.push_back(join(dir, e->d_name));
  }
  ::closedir(d);
  for (const auto& p : stale) {
    std::error_code ec;
    // Directories are removed with their contents.
    std::filesystem::remove_all(p, ec);  // another process may sweep it first
  }
}

// Parents are made first by recursion. An existing directory counts as success, and an existing
// non-directory gives ENOTDIR.
errors::Status MkdirAll(const std::string& path, unsigned mode, Umask umask) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Fail(NewPathError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode, umask); !s) return s;
  }
  // With Umask::Ignore the directory is made 0700 and then chmod'ed to the exact mode, so the
  // umask cannot strip bits.
  if (::mkdir(path.c_str(), umask == Umask::Ignore ? 0700 : mode) != 0) {
    // Another process may create the directory in between; that still counts as success.
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errors::Fail(NewPathError("mkdir", path, errno));
  }
  if (umask == Umask::Ignore && ::chmod(path.c_str(), mode) != 0) return errors::Fail(NewPathError("chmod", path, errno));
  return {};
}

// --- AtomicFile -------------------------------------------------------------

errors::Result<AtomicFile> AtomicFile::Create(const std::string& path, Options options) {
  std::string dir = dirOf(path);
  SweepStale(dir);
  // Before the mode is set only the owner may open it; with the umask
  // applied, the create itself gives the filtered mode.
  mode_t createMode = options.umask == Umask::Apply ? options.mode : 0600;
  // Each attempt draws a new random name, and clashes or interrupts are retried up to 100 times.
  for (int attempt = 0;; ++attempt) {
    std::string tmp = join(dir, TempName(baseOf(path)));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) {
      if ((errno == EEXIST || errno == EINTR) && attempt < 100) continue;
      return errors::Fail(NewPathError("open", tmp, errno));
    }
    // f is built before fchmod so that a chmod failure closes and unlinks the temporary through
    // the destructor.
    AtomicFile f(path, std::move(tmp), fd, options);
    if (options.umask == Umask::Ignore && ::fchmod(fd, options.mode) != 0)
      return errors::Fail(NewPathError("chmod", path, errno));
    return f;
  }
}

// Empties the source's tmp_ and fd_, so only one object ever closes the descriptor or unlinks the
// file.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : path_(std::move(o.path_)),
      tmp_(std::exchange(o.tmp_, std::string())),
      fd_(std::exchange(o.fd_, -1)),
      options_(o.options_),
      placed_(o.placed_) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

// Loops over partial writes until every byte is written, retrying after EINTR.
errors::Status AtomicFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(NewPathError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A cleared tmp_ marks an earlier successful commit. Under Existing::Keep the result is false when
// the path already exists, and the temporary is then removed by the destructor.
errors::Result<bool> AtomicFile::Commit() {
  if (tmp_.empty()) return errors::Fail(errors::New("atomic file committed twice"));
  if (::fsync(fd_) != 0) return errors::Fail(NewPathError("sync", path_, errno));
  if (options_.existing == Existing::Keep) {
    // Neither refuses to replace, so a file another process made first
    // stays; the rename keeps the open descriptor's name, link() is for
    // file systems without it.
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE.
      if (errno != EINVAL && errno != ENOSYS) return errors::Fail(NewPathError("rename", path_, errno));
      if (::link(tmp_.c_str(), path_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return errors::Fail(NewPathError("link", path_, errno));
      }
      ::unlink(tmp_.c_str());
    }
  } else if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    return errors::Fail(NewPathError("rename", path_, errno));
  }
  // Clearing tmp_ keeps the destructor from unlinking what is now the placed file.
  tmp_.clear();
  placed_ = true;
  syncDir(dirOf(path_));
  return true;
}

// The descriptor is handed over only after a commit and then becomes -1 here, so the destructor
// will not close it; otherwise the result is -1.
int AtomicFile::Release() { return placed_ ? std::exchange(fd_, -1) : -1; }

// A failure before Commit leaves the temporary to f's destructor; the bool is Commit's answer.
errors::Result<bool> WriteFileAtomic(const std::string& path, std::string_view data, AtomicFile::Options options) {
  auto f = AtomicFile::Create(path, options);
  if (!f) return errors::Fail(f.error());
  if (auto st = f->Write(data); !st) return errors::Fail(st.error());
  return f->Commit();
}

}  // namespace draxl::files
