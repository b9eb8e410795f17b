/*
 * Keeps exec sessions as small text files, one per random token, and decides from them whether
 * deleting a resource class is allowed. Store::Create makes a token, writes the session through an
 * atomic file held under a shared lock, and hands the open descriptor to a Handle. Closing the
 * Handle deletes the file and then releases the lock. EnvAuthorizer reads the token from the
 * environment, loads the file with Parser, which reads back the line format that encodeSession
 * writes, checks liveness, and grants by class list. Other helpers derive a class from an API path
 * and normalise --allow-delete values.
 */
#include "pkg/execsession/execsession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "lib/files/files.h"
#include "lib/strfmt/strfmt.h"

namespace draxl::execsession {

using strfmt::Errorf;

// These classes are offered as completions, and --allow-delete values outside them are warned
// about. AuthorizeDelete does not consult this list.
const std::vector<std::string> KnownClasses = {
    "organizations",    "projects",        "workspaces",     "runs",
    "vars",             "varsets",         "teams",          "team-workspaces",
    "notification-configurations",         "configuration-versions",
    "state-versions",   "policy-checks",   "policies",       "policy-sets",
    "remote-state-consumers",              "oauth-clients",  "oauth-tokens",
    "ssh-keys",         "agent-pools",     "registry-modules", "registry-providers",
};
// "reversible" and "all" never grant these classes; each must be named in the session's list
// itself.
const std::vector<std::string> IrreversibleClasses = {"organizations", "projects"};

namespace {

// 20 random bytes are 160 bits, which base32 turns into exactly 32 characters with no leftover
// bits.
constexpr std::size_t kTokenBytes = 20;

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Unpadded base32 over A-Z and 2-7. Bits are taken five at a time from the top of the unread bits
// in buf, and a final partial group is filled with zero bits on the right. Only bits below bits+8
// are ever read, so older bits shifted out of the 32-bit word do no harm.
std::string base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buf = (buf << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buf >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buf << (5 - bits)) & 31];
  return out;
}

// Gives local time with its UTC offset. Example: an offset of 19800 seconds becomes "+05:30",
// -3600 becomes "-01:00", and a zero offset is written as "Z".
std::string rfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return s + strfmt::Sprintf("%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
}

// --- session file text ---------------------------------------------------
// The file holds five attributes, one per line, with the "=" signs aligned.

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      out += strfmt::EscapeLetter(static_cast<char>(c));
    } else if ((c == '$' || c == '%') && i + 1 < s.size() && s[i + 1] == '{') {
      out += static_cast<char>(c);
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += strfmt::Sprintf("\\u%04x", int(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Reads "name = value" lines in any order. Blank lines and spaces, tabs and CRs around tokens
  // are skipped. Each attribute may appear only once, unknown names fail, and all five must be
  // present.
  errors::Result<Session> Parse() {
    Session out;
    std::set<std::string> seen;
    while (true) {
      skipBlank(true);
      if (i_ >= s_.size()) break;
      auto name = ident();
      if (name.empty()) return fail("expected an attribute name");
      if (!seen.insert(name).second) return fail(strfmt::Sprintf("attribute %q redefined", name));
      skipBlank(false);
      if (!eat('=')) return fail("expected \"=\"");
      skipBlank(false);
      errors::Status st;
      if (name == "version") {
        st = integer(out.Version);
      } else if (name == "pid") {
        st = integer(out.PID);
      } else if (name == "token") {
        st = string(out.Token);
      } else if (name == "created_at") {
        st = string(out.CreatedAt);
      } else if (name == "allow_delete") {
        st = list(out.AllowDelete);
      } else {
        return fail(strfmt::Sprintf("unsupported argument %q", name));
      }
      if (!st) return errors::Fail(st.error());
      skipBlank(false);
      // After a value, only blanks may come before a newline or the end of the text. A missing
      // final newline is accepted.
      if (i_ < s_.size() && !eat('\n')) return fail("expected a newline");
    }
    for (const char* n : {"version", "token", "pid", "created_at", "allow_delete"}) {
      if (!seen.count(n)) return errors::Fail(Errorf("missing required argument %q", n));
    }
    return out;
  }

 private:
  std::unexpected<errors::Error> fail(std::string what) {
    // Errors carry the current line, counted from 1 and advanced by every newline consumed.
    return errors::Fail(Errorf("line %d: %s", line_, what));
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      if (c == '\n') ++line_;
      ++i_;
      return true;
    }
    return false;
  }
  void skipBlank(bool newlines) {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (newlines && c == '\n') {
        ++i_, ++line_;
      } else {
        break;
      }
    }
  }
  std::string ident() {
    std::size_t b = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' || s_[i_] == '-')) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }
  // Overflow is checked before each step: n * 10 + d fits only while n <= (INT64_MAX - d) / 10. A
  // lone "-" fails for having no digits, and the position is reset.
  errors::Status integer(std::int64_t& v) {
    std::size_t b = i_;
    bool neg = eat('-');
    std::int64_t n = 0;
    std::size_t digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      int d = s_[i_++] - '0';
      if (n > (INT64_MAX - d) / 10) return fail("integer out of range");
      n = n * 10 + d;
      ++digits;
    }
    if (digits == 0) {
      i_ = b;
      return fail("expected an integer");
    }
    v = neg ? -n : n;
    return {};
  }
  errors::Status string(std::string& v) {
    if (!eat('"')) return fail("expected a quoted string");
    v.clear();
    while (true) {
      // Strings are single-line: a raw newline, or the end of the text, before the closing quote
      // fails.
      if (i_ >= s_.size() || s_[i_] == '\n') return fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return {};
      // This is the inverse of quote. "$${" reads as "${": one sign is dropped and the brace is
      // left for the next round. A single sign before "{" is refused.
      if ((c == '$' || c == '%') && i_ + 1 < s_.size() && s_[i_] == c && s_[i_ + 1] == '{') {
        v += c;
        ++i_;
        continue;
      }
      if ((c == '$' || c == '%') && i_ < s_.size() && s_[i_] == '{') return fail("templates are not allowed");
      if (c != '\\') {
        v += c;
        continue;
      }
      if (i_ >= s_.size()) return fail("unterminated string");
      char e = s_[i_++];
      if (e == '\\' || e == '"') {
        v += e;
        continue;
      }
      if (e == 'n' || e == 'r' || e == 't') {
        v += strfmt::UnescapeLetter(e);
        continue;
      }
      if (e != 'u' || i_ + 4 > s_.size()) return fail("invalid escape sequence");
      unsigned cp = 0;
      for (int k = 0; k < 4; ++k) {
        char h = s_[i_++];
        if (!std::isxdigit(static_cast<unsigned char>(h))) return fail("invalid escape sequence");
        cp = cp * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
      }
      if (cp >= 0x80) return fail("unsupported escape sequence");
      v += static_cast<char>(cp);
    }
  }
  // Accepts "[]" and comma-separated items, with newlines allowed anywhere between them and a
  // trailing comma allowed before "]".
  errors::Status list(std::vector<std::string>& v) {
    if (!eat('[')) return fail("expected a list");
    v.clear();
    skipBlank(true);
    if (eat(']')) return {};
    while (true) {
      skipBlank(true);
      std::string item;
      if (auto st = string(item); !st) return st;
      v.push_back(std::move(item));
      skipBlank(true);
      if (eat(']')) return {};
      if (!eat(',')) return fail("expected \",\" or \"]\"");
      skipBlank(true);
      if (eat(']')) return {};
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
};

}  // namespace

// --- tokens and file text --------------------------------------------------

errors::Result<std::string> newToken() {
  auto bytes = randomBytes(kTokenBytes);
  if (!bytes) return errors::Fail(bytes.error());
  return base32(*bytes);
}

bool validToken(std::string_view token) {
  // Only the base32 alphabet is accepted, so a token never contains a path separator or a dot.
  if (token.empty()) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
}

std::string encodeSession(const Session& s) {
  std::string list = "[";
  for (std::size_t i = 0; i < s.AllowDelete.size(); ++i) list += (i ? ", " : "") + quote(s.AllowDelete[i]);
  list += "]";
  // Names are padded so the "=" signs line up, and Parser skips the padding.
  return strfmt::Sprintf(
      "version      = %d\n"
      "token        = %s\n"
      "pid          = %d\n"
      "created_at   = %s\n"
      "allow_delete = %s\n",
      s.Version, quote(s.Token), s.PID, quote(s.CreatedAt), list);
}

errors::Result<Session> decodeSession(std::string_view text) { return Parser(text).Parse(); }

// --- store -----------------------------------------------------------------

std::string Store::PathFor(std::string_view token) const {
  // An invalid token yields an empty path, which callers check before touching the disk.
  if (!validToken(token)) return "";
  return (std::filesystem::path(Dir) / (std::string(token) + ".kdn")).string();
}

errors::Result<Store> DefaultStore() {
  auto dir = files::ConfigDir();
  if (!dir) return errors::Fail(Errorf("failed to resolve exec session directory: %w", dir.error()));
  Store s;
  s.Dir = (std::filesystem::path(*dir) / "exec").string();
  if (auto st = files::MkdirAll(s.Dir, 0700, files::Umask::Ignore); !st) {
    return errors::Fail(Errorf("failed to create exec session directory %q: %w", s.Dir, st.error()));
  }
  return s;
}

errors::Result<Handle> Store::Create(const Permissions& perms, std::int64_t pid) const {
  // The directory is created again here, so Create also works when it no longer exists.
  if (auto st = files::MkdirAll(Dir, 0700, files::Umask::Ignore); !st) {
    return errors::Fail(Errorf("failed to create exec session directory %q: %w", Dir, st.error()));
  }
  auto token = newToken();
  if (!token) return errors::Fail(Errorf("failed to generate session token: %w", token.error()));
  std::string path = PathFor(*token);
  if (path.empty()) return errors::Fail(errors::New("generated invalid session token"));

  // Written completely and locked before it appears under its name, so a
  // reader never finds it empty or half-written.
  auto f = files::AtomicFile::Create(path, {.mode = 0600, .existing = files::AtomicFile::Existing::Keep});
  if (!f) return errors::Fail(Errorf("failed to create session file: %w", f.error()));
  // The shared lock is taken on the file before Commit, so the file is already locked when it
  // appears under its name.
  if (auto st = lockShared(f->Fd(), path); !st) return errors::Fail(Errorf("failed to lock session file: %w", st.error()));
  Session s;
  s.Version = 1;
  s.Token = *token;
  s.PID = pid;
  s.CreatedAt = rfc3339Now();
  s.AllowDelete = perms.AllowDelete;
  if (auto st = f->Write(encodeSession(s)); !st) return errors::Fail(Errorf("failed to write session file: %w", st.error()));
  auto placed = f->Commit();
  if (!placed) return errors::Fail(Errorf("failed to write session file: %w", placed.error()));
  // Commit reports false when a file already has that name. With Existing::Keep, the existing file
  // is left in place and this is reported as EEXIST.
  if (!*placed) return errors::Fail(Errorf("failed to create session file: %w", files::NewPathError("open", path, EEXIST)));
  // From here the handle owns the file: its Close releases, closes and deletes.
  return Handle(*token, f->Release(), path);
}

errors::Result<Session> Store::Load(std::string_view token) const {
  std::string path = PathFor(token);
  // An invalid token gives ErrNotExist without reading any file.
  if (path.empty()) return errors::Fail(ErrNotExist);
  auto text = readFile(path);
  if (!text) return errors::Fail(text.error());
  auto s = decodeSession(*text);
  if (!s) return errors::Fail(Errorf("failed to decode session file: %w", s.error()));
  return s;
}

// --- handle ----------------------------------------------------------------

Handle::Handle(Handle&& o) noexcept
    : token_(std::move(o.token_)), fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

Handle& Handle::operator=(Handle&& o) noexcept {
  // The current session is closed first, and the moved-from handle is left with fd -1, so its
  // destructor does nothing.
  if (this != &o) {
    (void)Close();
    token_ = std::move(o.token_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

Handle::~Handle() { (void)Close(); }

errors::Status Handle::Close() {
  // fd -1 marks a handle that is already closed or moved from. Close then does nothing, so a
  // second Close returns success.
  if (fd_ < 0) return {};
  // Delete first, so no reader can see the file unlocked before it is gone.
  auto removed = removeFile(path_);
  unlockAndClose(std::exchange(fd_, -1));
  // A file that is already gone is not an error. The descriptor is released either way.
  if (!removed && !removed.error().Is(ErrNotExist)) return removed;
  return {};
}

// --- authorisation -----------------------------------------------------------

errors::Result<Decision> EnvAuthorizer::AuthorizeDelete(std::string_view cls) const {
  std::string token;
  // The token comes from the injected Getenv when one is set, otherwise from the process
  // environment.
  if (Getenv) {
    token = Getenv(kEnvVar);
  } else if (const char* v = std::getenv(kEnvVar)) {
    token = v;
  }
  // Refusals carry a reason: no-session when there is no token, stale when there is no file for
  // it, and not-live when the liveness check says no. Other load failures are returned as errors.
  if (token.empty()) return Decision{false, "", "no-session"};
  if (!Store) return errors::Fail(errors::New("failed to load exec session: no session store"));

  auto s = Store->Load(token);
  if (!s) {
    if (s.error().Is(ErrNotExist)) return Decision{false, "", "stale"};
    return errors::Fail(Errorf("failed to load exec session: %w", s.error()));
  }
  std::string path = Store->PathFor(token);
  // Liveness can be injected; otherwise probeLiveness checks the path.
  auto live = Liveness ? Liveness(path) : probeLiveness(path);
  if (!live) return errors::Fail(Errorf("failed to check exec session liveness: %w", live.error()));
  if (!*live) return Decision{false, s->Token, "not-live"};

  bool granted = false;
  if (!cls.empty()) {
    // A class is granted when it is named in allow_delete, or when it is not irreversible and the
    // list holds "reversible" or "all". Example: with ["all"], "runs" is granted and
    // "organizations" is not. An empty class is never granted.
    granted = contains(s->AllowDelete, cls) ||
              (!contains(IrreversibleClasses, cls) && (contains(s->AllowDelete, "reversible") || contains(s->AllowDelete, "all")));
  }
  return Decision{granted, s->Token, granted ? "granted" : "class-not-granted"};
}

std::string ClassFromPath(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Splitting on '/' drops empty pieces, so leading, trailing and doubled slashes are ignored.
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  auto isVersion = [](std::string_view p) {
    return p.size() >= 2 && p[0] == 'v' &&
           std::all_of(p.begin() + 1, p.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::size_t i = 0;
  while (i < pieces.size() && (pieces[i] == "api" || isVersion(pieces[i]))) ++i;
  if (pieces.size() - i < 2) return "";
  // The class is the second-to-last piece, or the last piece when it follows "relationships".
  // Example: "/api/v2/workspaces/ws-1" gives "workspaces",
  // "/api/v2/workspaces/ws-1/relationships/vars" gives "vars", and "/api/v2/runs" gives "".
  std::string_view prev = pieces[pieces.size() - 2];
  return std::string(prev == "relationships" ? pieces.back() : prev);
}

std::pair<std::vector<std::string>, std::vector<std::string>> NormalizeAllowDelete(
    const std::vector<std::string>& values) {
  std::vector<std::string> out, warnings;
  // Each value may hold several classes separated by commas. Every piece is trimmed and
  // lower-cased, and empty pieces and repeats are dropped. Example: {"Runs, vars", ",runs"} gives
  // ["runs", "vars"].
  for (const auto& v : values) {
    std::size_t start = 0;
    while (start <= v.size()) {
      std::size_t end = v.find(',', start);
      if (end == std::string::npos) end = v.size();
      std::string piece = v.substr(start, end - start);
      start = end + 1;
      auto b = piece.find_first_not_of(" \t\n\r\v\f");
      auto e = piece.find_last_not_of(" \t\n\r\v\f");
      piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
      std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char c) { return std::tolower(c); });
      if (piece.empty() || contains(out, piece)) continue;
      // Unknown classes are kept with a warning. "reversible" and "all" are accepted even though
      // they are not in KnownClasses.
      if (piece != "reversible" && piece != "all" && !contains(KnownClasses, piece)) {
        warnings.push_back(strfmt::Sprintf(
            "unknown resource class %q in --allow-delete; it will be honored literally but may never match a delete "
            "path",
            piece));
      }
      out.push_back(std::move(piece));
    }
  }
  return {out, warnings};
}

std::vector<std::string> AllowDeleteCompletions() {
  // Returns the known classes plus the two group words, sorted.
  std::vector<std::string> out = KnownClasses;
  out.push_back("reversible");
  out.push_back("all");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace draxl::execsession
