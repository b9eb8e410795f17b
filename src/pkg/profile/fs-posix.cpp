/*
 * Joins path pieces with at most one slash between them, and tells a missing path from a failed
 * stat: only ENOENT counts as missing, and any other errno becomes a "stat" path error.
 */
#include <cerrno>
#include <sys/stat.h>

#include "lib/files/files.h"
#include "pkg/profile/fs.h"

namespace draxl::profile::fs {

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

errors::Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return errors::Fail(files::NewPathError("stat", path, errno));
}

}  // namespace draxl::profile::fs
