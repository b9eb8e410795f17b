// File creation, the session lock and its probe on POSIX systems.
//
// The lock is flock(2): it belongs to the open file description, so it is
// held through the creator's handle alone (closing some other descriptor of
// the same file in the creator, as a same-process probe does, leaves it in
// place), it is dropped by the kernel when the creator ends, and another
// process can test it without blocking on a read-only descriptor, EWOULDBLOCK
// telling a held lock apart from real failures. The creator takes a shared
// lock; the probe asks for an exclusive one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/files/files.h"
#include "pkg/execsession/execsession.h"

namespace draxl::execsession {

namespace {

errors::Error pathErr(const char* op, const std::string& path, int err) { return files::NewPathError(op, path, err); }

}  // namespace

errors::Status lockShared(int fd, const std::string& path) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errors::Fail(pathErr("flock", path, errno));
  return {};
}

void unlockAndClose(int fd) {
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
}

errors::Result<std::string> readFile(const std::string& path) {
  // A session file is a few lines; a link planted in its place is refused.
  auto data = files::ReadFile(path, {.maxBytes = std::size_t{1} << 20, .symlinks = files::Symlinks::Refuse});
  if (!data && files::IsNotExist(data.error())) return errors::Fail(pathErr("open", path, ENOENT));
  return data;
}

errors::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errors::Fail(pathErr("remove", path, errno));
  return {};
}

errors::Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::New(std::string("getrandom: ") + std::strerror(errno)));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

errors::Result<bool> probeLiveness(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return errors::Fail(pathErr("open", path, errno));
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return true;
  return errors::Fail(pathErr("flock", path, err));
}

}  // namespace draxl::execsession
