/*
 * Whole-file helpers for tests: ReadFile and WriteFile move bytes unchanged in binary mode, and
 * ModeOf reads permission bits through stat.
 */
#include "readwrite.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace draxl::testing {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  // The 07777 mask keeps permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

}  // namespace draxl::testing
