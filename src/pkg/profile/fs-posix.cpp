#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/profile/fs.h"

namespace draxl::profile::fs {

namespace {

class PathErr : public errors::Cause {
 public:
  PathErr(std::string text, int err) : text_(std::move(text)), err_(err) {}
  std::string Text() const override { return text_; }
  std::string TypeName() const override { return "*fs.PathError"; }
  int err() const { return err_; }

 private:
  std::string text_;
  int err_;
};

std::string reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) r[0] = char(r[0] - 'A' + 'a');
  return r;
}

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ (std::uint64_t(::getpid()) << 32));
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s.push_back(chars[rng() % 36]);
  return s;
}

}  // namespace

errors::Error PathError(std::string_view op, const std::string& path, int err) {
  return errors::Make<PathErr>(std::string(op) + " " + path + ": " + reason(err), err);
}

bool IsNotExist(const errors::Error& e) {
  auto* p = e.As<PathErr>();
  return p && p->err() == ENOENT;
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

errors::Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return errors::Fail(PathError("stat", path, errno));
}

errors::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errors::Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

errors::Result<bool> WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode, bool force,
                                     bool noReplace) {
  std::string dir = dirOf(path);
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = Join(dir, "." + base + ".tmp-" + randomSuffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, force ? 0600 : mode);
    if (fd < 0 && errno != EEXIST) return errors::Fail(PathError("open", tmp, errno));
  }
  if (fd < 0) return errors::Fail(PathError("open", tmp, EEXIST));
  auto failWith = [&](const char* op, int err) -> errors::Result<bool> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return errors::Fail(PathError(op, path, err));
  };
  if (force && ::fchmod(fd, mode) != 0) return failWith("chmod", errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    off += std::size_t(n);
  }
  if (::fsync(fd) != 0) return failWith("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errors::Fail(PathError("close", path, err));
  }
  bool created = true;
  if (noReplace) {
    // link() refuses to replace, so a file another process made first stays.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      if (err == EEXIST) return false;
      return errors::Fail(PathError("link", path, err));
    }
    ::unlink(tmp.c_str());
  } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return errors::Fail(PathError("rename", path, err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return created;
}

errors::Status MkdirAll(const std::string& path, unsigned mode, bool force) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = dirOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode, force); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errors::Fail(PathError("mkdir", path, errno));
  }
  if (force && ::chmod(path.c_str(), mode) != 0) return errors::Fail(PathError("chmod", path, errno));
  return {};
}

}  // namespace draxl::profile::fs
