/*
 * Normalises version strings to the form v<major>.<minor>.<patch>[-pre][+build] and reports the
 * build's version, OS and architecture. Canonical rejects malformed input by returning "". Version
 * applies Canonical once to the build-time release string and keeps the raw text when that fails.
 * OS and Arch are fixed at compile time from platform macros.
 */
#include "pkg/version/version.h"

#include <cctype>
#include <vector>

#include "lib/text/text.h"

#ifndef DRAXL_RELEASE
#define DRAXL_RELEASE "0.0.0-dev\n"
#endif

namespace draxl::version {
namespace {

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Dot-separated identifiers of a pre-release or build suffix.
bool identifiers(std::string_view s, bool pre) {
  if (s.empty()) return false;
  for (const auto& id : text::Split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (pre && numeric(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string Canonical(std::string_view s) {
  if (s.starts_with("v")) s.remove_prefix(1);
  std::string_view build, pre;
  // The build part is split off at '+' before the '-' search, so "1.0.0+a-b" has build "a-b" and
  // no pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    build = s.substr(plus + 1);
    if (!identifiers(build, false)) return "";
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    if (!identifiers(pre, true)) return "";
    s = s.substr(0, dash);
  }
  // Missing minor or patch parts become "0", so "1.2" gives "v1.2.0". A part with a leading zero,
  // such as "1.02", or a fourth part yields "".
  auto parts = text::Split(s, '.');
  if (parts.size() > 3) return "";
  std::string out = "v";
  for (std::size_t i = 0; i < 3; ++i) {
    std::string p = i < parts.size() ? parts[i] : "0";
    if (!numeric(p) || (p.size() > 1 && p[0] == '0')) return "";
    out += p + (i < 2 ? "." : "");
  }
  if (!pre.empty()) out += "-" + std::string(pre);
  if (!build.empty()) out += "+" + std::string(build);
  return out;
}

const std::string& Version() {
  static const std::string v = [] {
    // Trailing CR and LF are removed, so the default "0.0.0-dev\n" becomes "v0.0.0-dev".
    std::string raw = DRAXL_RELEASE;
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    std::string c = Canonical(raw);
    return c.empty() ? raw : c;
  }();
  return v;
}

std::string OS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string Arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace draxl::version
