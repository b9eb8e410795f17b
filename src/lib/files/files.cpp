/*
 * Holds path errors and the lookup of the home and config folders. A PathError keeps the
 * operation, the path and an errno. Reason and IsNotExist find it through any wrapping, and
 * Matches lets Is treat ENOENT as ErrNotExist. HomeDir resolves once per process, and ExpandHome
 * and ConfigDir build on it.
 */
#include "lib/files/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lib/strfmt/strfmt.h"

namespace draxl::files {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string reason(int err) {
  std::string r = std::strerror(err);
  // Lowercases a leading capital unless the second letter is also a capital: "No such file or
  // directory" becomes "no such file or directory".
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) r[0] = char(r[0] - 'A' + 'a');
  return r;
}

// Lexical clean-up as path joining does: no empty or "." elements, ".."
// resolved, no trailing slash.
std::string cleanPath(const std::string& p) {
  // Example: "/h/u//.config/./x/" normalises to "/h/u/.config/x/", and the loop strips the slash.
  std::string r = std::filesystem::path(p).lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r.empty() ? "." : r;
}

}  // namespace

PathError::PathError(std::string op, std::string path, int err) : PathError(std::move(op), std::move(path), reason(err)) {
  // The text-only constructor leaves err_ 0, so only errno-built errors can count as not-exist.
  err_ = err;
}

PathError::PathError(std::string op, std::string path, std::string why)
    : text_((op.empty() ? "" : op + " ") + path + ": " + why), reason_(std::move(why)), err_(0) {}

const errors::Error ErrNotExist = errors::New("file does not exist");

// Compares against the sentinel's cause by identity, so only ErrNotExist itself matches.
bool PathError::Matches(const errors::Cause& target) const { return err_ == ENOENT && &target == ErrNotExist.Get(); }

errors::Error NewPathError(std::string_view op, const std::string& path, int err) {
  return errors::Make<PathError>(std::string(op), path, err);
}

std::string Reason(const errors::Error& e) {
  auto* p = e.As<PathError>();
  return p ? p->Reason() : e.Text();
}

bool IsNotExist(const errors::Error& e) {
  auto* p = e.As<PathError>();
  return p && p->Errno() == ENOENT;
}

errors::Result<std::string> HomeDir() {
  static std::once_flag once;
  static errors::Result<std::string> home = std::string();
  // Tries HOME, then USERPROFILE, then HOMEDRIVE plus HOMEPATH. The first answer, including a
  // failure, is kept for later calls.
  std::call_once(once, [] {
    if (auto h = env("HOME"); !h.empty()) home = h;
    else if (auto u = env("USERPROFILE"); !u.empty()) home = u;
    else if (auto d = env("HOMEDRIVE"), p = env("HOMEPATH"); !d.empty() && !p.empty()) home = d + p;
    else home = errors::Fail(errors::New("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"));
  });
  return home;
}

errors::Result<std::string> ExpandHome(const std::string& path) {
  // Expands only "~", "~/…" or "~\…"; "~user" fails, and a path without a leading tilde comes back
  // unchanged.
  if (path.empty() || path[0] != '~') return path;
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\')
    return errors::Fail(errors::New("cannot expand user-specific home dir"));
  auto home = HomeDir();
  if (!home) return home;
  return cleanPath(*home + "/" + path.substr(1));
}

errors::Result<std::string> ExpandConfigDir(const std::string& path) {
  auto expanded = ExpandHome(path);
  if (!expanded)
    return errors::Fail(strfmt::Errorf("error expanding %s config directory path %q: %w", "draxl", path, expanded.error()));
  return expanded;
}

errors::Result<std::string> ConfigDir() {
  std::string dir = env("DRAXL_CONFIG_DIR");
  if (dir.empty()) dir = "~/.config/draxl/";
  return ExpandConfigDir(dir);
}

}  // namespace draxl::files
