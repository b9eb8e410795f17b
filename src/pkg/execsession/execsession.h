// Exec sessions: the opt-in that lets non-interactive processes delete
// resources of granted classes. A session is a file in the configuration
// directory's "exec" folder plus a lock its creator holds on it for as long
// as the session lives; the operating system drops the lock when the
// creator ends, however it ends, so the grant cannot outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/files/files.h"

namespace draxl::execsession {

// Carries the token of the session in force to child processes.
inline constexpr const char* kEnvVar = "DRAXL_EXEC_SESSION";

// The 21 classes a grant names, and the two no wildcard covers.
extern const std::vector<std::string> KnownClasses;
extern const std::vector<std::string> IrreversibleClasses;

// Matches (Error::Is) every failure caused by a missing file, and a token
// that can name no file.
using files::ErrNotExist;

struct Session {
  std::int64_t Version = 1;
  std::string Token;
  std::int64_t PID = 0;
  std::string CreatedAt;  // RFC 3339, local time with offset ("Z" for UTC)
  std::vector<std::string> AllowDelete;
};

struct Permissions {
  std::vector<std::string> AllowDelete;
};

// An open session of this process. While it exists the session file is
// open (close-on-exec) and locked; Close or destruction releases the lock
// and deletes the file.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept;
  Handle& operator=(Handle&& o) noexcept;
  ~Handle();

  const std::string& Token() const { return token_; }
  const std::string& Path() const { return path_; }
  // Releases the lock, closes and deletes the file. Again (or on an empty
  // handle) it does nothing. A file already gone is no error.
  errors::Status Close();

 private:
  friend class Store;
  Handle(std::string token, int fd, std::string path) : token_(std::move(token)), fd_(fd), path_(std::move(path)) {}
  std::string token_;
  int fd_ = -1;
  std::string path_;
};

class Store {
 public:
  std::string Dir;

  // Creates a session granting `perms` for process `pid`; never leaves a
  // file behind on failure.
  errors::Result<Handle> Create(const Permissions& perms, std::int64_t pid) const;
  // The decoded session of `token`; ErrNotExist for a malformed token or a
  // missing file.
  errors::Result<Session> Load(std::string_view token) const;
  // The session file of a valid token, or empty.
  std::string PathFor(std::string_view token) const;
};

// The store in the configuration directory's "exec" folder, created 0700.
errors::Result<Store> DefaultStore();

struct Decision {
  bool Allowed = false;
  std::string Token;   // the session's token when one was found
  std::string Reason;  // no-session, stale, not-live, class-not-granted, granted
};

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual errors::Result<Decision> AuthorizeDelete(std::string_view resourceClass) const = 0;
};

// Whether the session file at a path is held by a live creator.
using LivenessFn = std::function<errors::Result<bool>(const std::string& path)>;

// Decides from the session named by DRAXL_EXEC_SESSION.
class EnvAuthorizer final : public Authorizer {
 public:
  std::shared_ptr<execsession::Store> Store;
  std::function<std::string(const std::string&)> Getenv;  // the process environment when empty
  LivenessFn Liveness;                                    // probeLiveness when empty

  errors::Result<Decision> AuthorizeDelete(std::string_view resourceClass) const override;
};

// Live when another open handle holds the session lock. Reads only: opens
// the file read-only and takes the probe lock for a moment.
errors::Result<bool> probeLiveness(const std::string& path);

// The resource class a request path addresses ("workspaces" for
// /api/v2/workspaces/ws-1), or empty.
std::string ClassFromPath(std::string_view path);

// Classes split at ",", trimmed, lower-cased, deduplicated in order; the
// second list holds a warning for each unknown class.
std::pair<std::vector<std::string>, std::vector<std::string>> NormalizeAllowDelete(
    const std::vector<std::string>& values);

// "reversible", "all" and the known classes, sorted.
std::vector<std::string> AllowDeleteCompletions();

// A fresh token: 20 random bytes in unpadded base32 (32 characters).
errors::Result<std::string> newToken();
bool validToken(std::string_view token);

// The session file's text and its decoding.
std::string encodeSession(const Session& s);
errors::Result<Session> decodeSession(std::string_view text);

// The platform part: the session lock and the probe.
errors::Status lockShared(int fd, const std::string& path);
void unlockAndClose(int fd);
errors::Result<std::string> readFile(const std::string& path);
errors::Status removeFile(const std::string& path);
errors::Result<std::string> randomBytes(std::size_t n);

}  // namespace draxl::execsession
