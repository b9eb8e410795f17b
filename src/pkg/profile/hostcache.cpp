// One copy per host of documents fetched from the service; the file's
// modification time is the server's last-modified time.
#include <fcntl.h>
#include <sys/stat.h>

#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/logging/logging.h"
#include "pkg/profile/fs.h"
#include "pkg/profile/profile.h"

namespace draxl::profile {

namespace {

// Any ID that CheckFileName refuses is rejected, so a file ID can never reach outside the host
// folder.
errors::Status checkFileID(const std::string& id) {
  if (!CheckFileName(id)) return errors::Fail(ErrInvalidFileID);
  return {};
}

// Formats in UTC to whole seconds for the debug log; the fixed format always fits in the 64-byte
// buffer.
std::string formatTime(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

}  // namespace

errors::Result<HostCacheLoader> HostCacheLoader::New(const context::Context& ctx, const std::string& baseDir,
                                                     const std::string& hostname) {
  // Spellings that normalise to the same host share one cache folder.
  auto host = NormalizeHostname(hostname);
  if (!host) return errors::Fail(host.error());
  // The host becomes a folder name: it must stay inside the cache folder.
  if (auto st = CheckFileName(*host); !st && (host->find('/') != std::string::npos || *host == "." || *host == ".."))
    return errors::Fail(strfmt::Errorf("invalid host cache folder %q: %w", *host, st.error()));
  HostCacheLoader l;
  l.dir_ = fs::Join(baseDir, *host);
  // 0766 goes through the umask: with a umask of 022 the folder gets 0744.
  if (auto st = files::MkdirAll(l.dir_, 0766, files::Umask::Apply); !st) return errors::Fail(st.error());
  // The raw host name is kept only for the log fields.
  l.hostname_ = hostname;
  l.ctx_ = ctx;
  return l;
}

errors::Result<std::string> HostCacheLoader::ReadOrRefresh(const std::string& fileID, const CheckRefreshFunc& check) const {
  if (auto st = checkFileID(fileID); !st) return errors::Fail(st.error());
  auto logger = logging::FromContext(ctx_).Named("hostcache");
  std::string path = fs::Join(dir_, fileID);
  std::optional<Time> modTime;
  struct stat st;
  // The cached file's modification time, rebuilt from seconds and nanoseconds, is what check
  // compares with the server; when nothing is cached, modTime stays empty.
  if (::stat(path.c_str(), &st) == 0) {
    auto d = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    modTime = Time(std::chrono::duration_cast<Time::duration>(d));
  } else if (errno != ENOENT) {
    return errors::Fail(files::NewPathError("stat", path, errno));
  }
  if (modTime)
    logger.Debug("Checking remote against cache", {"hostname", hostname_, "file", fileID, "modTime", formatTime(*modTime)});
  else
    logger.Debug("No cached file found, fetching new data", {"hostname", hostname_, "file", fileID});
  // check decides whether the remote copy is newer; it alone fetches.
  RefreshResult r = check(modTime);
  if (r.Err) {
    logger.Debug("Failed to check remote against cache", {"hostname", hostname_, "file", fileID, "error", r.Err});
    return errors::Fail(r.Err);
  }
  // New data is written before it is returned, so a failed write fails the whole call even though
  // the data was fetched.
  if (r.DataIfNew) {
    logger.Debug("Cached file is stale; updating cache", {"hostname", hostname_, "file", fileID});
    if (auto w = Write(fileID, *r.DataIfNew, r.LastModified); !w) return errors::Fail(w.error());
    return *r.DataIfNew;
  }
  logger.Debug("Cached file is up-to-date", {"hostname", hostname_, "file", fileID});
  // Otherwise the cached copy is served, capped at kMaxCachedFileSize.
  return files::ReadFile(path, {.maxBytes = kMaxCachedFileSize});
}

errors::Status HostCacheLoader::Write(const std::string& fileID, std::string_view data,
                                      std::optional<Time> lastModified) const {
  if (auto st = checkFileID(fileID); !st) return st;
  std::string path = fs::Join(dir_, fileID);
  // The data is written atomically with mode 0666, which the umask then narrows.
  if (auto w = files::WriteFileAtomic(path, data, {.mode = 0666, .umask = files::Umask::Apply}); !w) return errors::Fail(w.error());
  if (lastModified) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(lastModified->time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // With UTIME_NOW the access time becomes now, and its tv_sec is ignored.
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = ns / 1'000'000'000;
    times[1].tv_nsec = ns % 1'000'000'000;
    // Before 1970 the nanosecond count is negative and % keeps the sign, so a borrow is needed:
    // -1.5 s gives sec -1 and nsec -500000000, which becomes sec -2 and nsec 500000000.
    if (times[1].tv_nsec < 0) {
      times[1].tv_nsec += 1'000'000'000;
      times[1].tv_sec -= 1;
    }
    // The modification time becomes the server's last-modified time, which ReadOrRefresh later
    // reads back as modTime.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return errors::Fail(files::NewPathError("chtimes", path, errno));
  }
  return {};
}

}  // namespace draxl::profile
