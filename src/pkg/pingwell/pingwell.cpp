#include "pkg/pingwell/pingwell.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/logging/logging.h"
#include "pkg/version/version.h"

namespace draxl::pingwell {
namespace {

// The one-slot queue between the check and its reader.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool filled = false;
  bool started = false;
  std::optional<versioncheck::CheckResponse> value;
};

Slot& slot() {
  static Slot* s = new Slot();  // outlives a check still running at exit
  return *s;
}

void put(std::optional<versioncheck::CheckResponse> v) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (s.filled) return;
  s.value = std::move(v);
  s.filled = true;
  s.cv.notify_all();
}

void check(context::Context ctx) {
  auto log = logging::FromContext(ctx);
  auto dir = files::ConfigDir();
  if (!dir) {
    log.Debug("Pingwell setup error", {"error", dir.error()});
    return put(std::nullopt);
  }
  // The check may run before the profile loader: the configuration
  // directory gets its own mode whoever creates it.
  if (auto st = files::MkdirAll(*dir, 0700, files::Umask::Ignore); !st) {
    log.Debug("Pingwell setup error", {"error", st.error()});
    return put(std::nullopt);
  }
  versioncheck::CheckParams p;
  p.Product = "draxl";
  p.Version = version::Version();
  p.Arch = version::Arch();
  p.OS = version::OS();
  p.SignatureFile = (std::filesystem::path(*dir) / "pingwell_signature").string();
  p.CacheFile = (std::filesystem::path(*dir) / "pingwell_cache").string();
  auto r = versioncheck::Check(ctx, p);
  if (!r) {
    log.Debug(strfmt::Sprintf("Pingwell error: %s", r.error()));
    return put(std::nullopt);
  }
  put(std::move(*r));
}

}  // namespace

void Run(const context::Context& ctx, bool disabled) {
  {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (s.started) return;
    s.started = true;
  }
  if (disabled) {
    // Nothing to wait for: no thread, the empty answer is there at once.
    logging::FromContext(ctx).Debug("Pingwell disabled.");
    return put(std::nullopt);
  }
  std::thread(check, ctx).detach();
}

std::optional<versioncheck::CheckResponse> TakeResult() {
  auto& s = slot();
  std::unique_lock lock(s.mu);
  if (!s.started) return std::nullopt;
  s.cv.wait(lock, [&] { return s.filled; });
  return s.value;
}

}  // namespace draxl::pingwell
