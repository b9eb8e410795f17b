/*
 * Keeps named profiles as kdn files in a "profiles" folder of the config directory, with an
 * active-profile file that names the current one. Loader makes both folders, then lists, loads and
 * deletes profiles; LoadProfile decodes a file, checks its name, and fills a missing organization
 * and token from the environment and the credentials file, recording where the token came from.
 * LoadActiveProfile is the usual entry point: when the active file is missing or empty, it writes
 * a default active record and a default profile, then loads through the same path. CheckFileName
 * guards every name that becomes a file, and profile files are written atomically with mode 0600.
 */
#include "pkg/profile/profile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/files/files.h"
#include "lib/jsonenc/jsonenc.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/logging/logging.h"
#include "pkg/profile/fs.h"

// Declared here so that productEnvToken can walk every environment variable.
extern char** environ;

namespace draxl::profile {

using strfmt::Errorf;
using strfmt::Sprintf;

// These sentinels are matched with Is in LoadActiveProfile to tell "no active profile yet" from
// real failures.
const errors::Error ErrNoActiveProfileFilePresent = errors::New("active profile file doesn't exist");
const errors::Error ErrActiveProfileFileEmpty = errors::New("active profile is unset");
const errors::Error ErrNoProfileFilePresent = errors::New("profile configuration file doesn't exist");
const errors::Error ErrInvalidProfileName = errors::New(
    "profile name may only include a-z, A-Z, 0-9, or '_', must start with a letter, and can be no longer than 64 "
    "characters");
const errors::Error ErrInvalidFileID = errors::New("invalid file ID: must be a file name without path components");

namespace {

constexpr const char* kProgram = "draxl";
constexpr const char* kActiveProfileFile = "active_profile.kdn";
constexpr const char* kCredentialsPath = "~/.vorlent.d/credentials.vlrc.json";

// An unset variable and an empty one read alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Makes dir (and parents) with mode 0700 unless it exists.
errors::Status ensureDir(const std::string& dir, const char* what) {
  // A failed existence check is an error of its own, so a folder that cannot be checked is never
  // blindly created.
  auto exists = fs::Exists(dir);
  if (!exists) return errors::Fail(Errorf("failed to check if %s %s directory exists: %w", kProgram, what, exists.error()));
  if (*exists) return {};
  // Umask::Ignore gives the new folders exactly 0700, whatever the process umask.
  if (auto st = files::MkdirAll(dir, 0700, files::Umask::Ignore); !st)
    return errors::Fail(Errorf("failed to created %s %s directory %q: %w", kProgram, what, dir, st.error()));
  return {};
}

kdn::Record activeRecord(ActiveProfile& a) { return {{"name", false, &a.Name}}; }

// Dir "/c/profiles/" and name "work" give "/c/profiles/work.kdn".
std::string profilePath(const std::string& dir, const std::string& name) { return fs::Join(dir, name + ".kdn"); }

// The one writer of profile files (mode 0600, atomically).
errors::Result<bool> writeProfile(const Profile& p, files::AtomicFile::Existing existing) {
  // record() is not const and hands out pointers to the fields, so a copy is encoded.
  Profile copy = p;
  std::string text = kdn::EncodeRecord(copy.record());
  return files::WriteFileAtomic(profilePath(p.dir, p.Name), text, {.mode = 0600, .existing = existing});
}

std::string newUUID() {
  // Each call opens a new random_device; only the low byte of each draw is kept.
  std::random_device rd;
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  // These set the version nibble to 4 and the top two variant bits to 10; the loop then prints 32
  // hex digits with dashes before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 15]);
  }
  return s;
}

// The token for a host in the product's credentials file ("" when absent).
errors::Result<std::string> credentialsToken(const std::string& host) {
  auto path = files::ExpandConfigDir(kCredentialsPath);
  if (!path) return errors::Fail(path.error());
  auto data = files::ReadFile(*path, {.maxBytes = kMaxProfileFileSize});
  if (!data) {
    // A missing credentials file means no token, not an error.
    if (files::IsNotExist(data.error())) return std::string();
    return errors::Fail(data.error());
  }
  auto parsed = jsonenc::ParsePlain(*data);
  if (!parsed) return errors::Fail(Errorf("parse %s: %w", *path, parsed.error()));
  nlohmann::json& j = *parsed;
  // The lookup key is the normalised host, so an entry matches only when its key is written in
  // that form.
  auto normalized = NormalizeHostname(host);
  if (!normalized) return errors::Fail(normalized.error());
  // Only a non-object top level is an error; missing or misshapen inner members all give "".
  if (!j.is_object()) return errors::Fail(Errorf("parse %s: %s", *path, "the file does not hold a JSON object"));
  auto creds = j.find("credentials");
  if (creds == j.end() || !creds->is_object()) return std::string();
  auto entry = creds->find(*normalized);
  if (entry == creds->end() || !entry->is_object()) return std::string();
  auto tok = entry->find("token");
  if (tok == entry->end() || !tok->is_string()) return std::string();
  return tok->get<std::string>();
}

// Lowercases and turns colons into points, so "Host:8080" becomes "host.8080" and can match a
// variable name whose "_" decoded to ".".
std::string comparisonForm(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c == ':') c = '.';
  }
  return s;
}

// The token of the last VL_TOKEN_ variable naming the host, and the
// variable's name.
std::pair<std::string, std::string> productEnvToken(const std::string& host) {
  auto normalized = NormalizeHostname(host);
  // A host that cannot be normalised finds no token.
  if (!normalized) return {};
  std::string want = comparisonForm(*normalized);
  std::string found, foundName;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (!name.starts_with("VL_TOKEN_")) continue;
    // Decoding turns "__" into "-" and any other "_" into ".": VL_TOKEN_API_EXAMPLE__SITE_COM
    // names "API.EXAMPLE-SITE.COM", which then compares in lower case.
    std::string rest(name.substr(9)), decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '_' && i + 1 < rest.size() && rest[i + 1] == '_') {
        decoded.push_back('-');
        ++i;
      } else {
        decoded.push_back(rest[i] == '_' ? '.' : rest[i]);
      }
    }
    auto h = NormalizeHostname(decoded);
    if (!h) continue;
    // Later matches overwrite earlier ones, so the last matching variable in environ order wins.
    if (comparisonForm(*h) == want) {
      found = std::string(entry.substr(eq + 1));
      foundName = std::string(name);
    }
  }
  return {found, foundName};
}

}  // namespace

// The names follow the field order of Profile::record.
std::vector<std::string> PropertyNames() {
  Profile p;
  std::vector<std::string> names;
  for (const auto& f : p.record()) names.push_back(f.Name);
  return names;
}

errors::Status CheckFileName(std::string_view name) {
  auto bad = [] { return errors::Fail(errors::New("invalid file name: must be a file name without path components")); };
  // The checks reject empty names, "." and "..", any slash, backslash or NUL, and a drive prefix
  // such as "C:x".
  if (name.empty() || name == "." || name == "..") return bad();
  // The explicit length 3 puts the NUL into the searched set.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return bad();
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return bad();
  // Device names are reserved in every directory on some systems.
  std::string stem(name.substr(0, name.find('.')));
  for (auto& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The stem is the text before the first point, upper-cased: "con.txt" and "Nul" fail, "COM1"
  // fails, and "COM10" passes because its stem has five characters.
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return bad();
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9')
    return bad();
  return {};
}

// --- Profile --------------------------------------------------------------

kdn::Record Profile::record() {
  // This order is the field order in encoded files and in PropertyNames.
  return {
      {"name", false, &Name},
      {"default_organization", false, &DefaultOrganization},
      {"no_color", true, &NoColor},
      {"hostname", true, &Hostname},
      {"token", true, &Token},
      {"telemetry", true, &Telemetry},
  };
}

std::string Profile::TokenSource() const {
  // A token stored in the file is reported with the file's path; otherwise the source LoadProfile
  // recorded is returned, "" when there is none.
  if (!Token.empty()) return "the profile file " + profilePath(dir, Name);
  return tokenFromEnvSource;
}

// Bytes below 0x20 and DEL are refused, such as a newline pasted after a token; the message names
// only the source, never the token.
errors::Status CheckToken(std::string_view token, std::string_view source) {
  for (char c : token) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      return errors::Fail(Errorf("the token from %s contains a control character; it was not sent", source));
  }
  return {};
}

errors::Status Profile::CheckTokenSendable() const { return CheckToken(GetToken(), TokenSource()); }

errors::Status Profile::Write() const {
  // Only the file-name check runs here, not Validate's naming rule; any failure is reported as
  // ErrInvalidProfileName.
  if (auto st = CheckFileName(Name); !st) return errors::Fail(ErrInvalidProfileName);
  auto r = writeProfile(*this, files::AtomicFile::Existing::Replace);
  if (!r) return errors::Fail(r.error());
  return {};
}

errors::Result<bool> Profile::WriteNew() const {
  if (auto st = CheckFileName(Name); !st) return errors::Fail(ErrInvalidProfileName);
  // With Existing::Keep an existing profile file is not overwritten.
  return writeProfile(*this, files::AtomicFile::Existing::Keep);
}

std::string Profile::String() const {
  Profile copy = *this;
  // The token is masked in display text, and the whitespace around the encoded text is trimmed;
  // text that is all whitespace gives "".
  copy.Token = "(sensitive)";
  std::string text = kdn::EncodeRecord(copy.record());
  auto b = text.find_first_not_of(" \t\r\n");
  auto e = text.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// ordered_json keeps the insertion order; each optional field appears only when set, and Token
// only when it is non-empty and Include is asked for.
nlohmann::ordered_json Profile::Record(StoredToken token) const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Name"] = Name;
  j["DefaultOrganization"] = DefaultOrganization;
  if (NoColor) j["NoColor"] = *NoColor;
  if (!Hostname.empty()) j["Hostname"] = Hostname;
  if (!Token.empty() && token == StoredToken::Include) j["Token"] = Token;
  if (Telemetry) j["Telemetry"] = *Telemetry;
  return j;
}

// This text includes the stored token.
std::string Profile::JSON() const { return Record(StoredToken::Include).dump(); }

errors::Status Profile::Validate() const {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // A name is 1 to 64 characters, starts with a letter, then holds letters, digits or "_": "a_1"
  // passes and "9abc" fails.
  bool valid = !Name.empty() && Name.size() <= 64 && letter(Name[0]) &&
               std::all_of(Name.begin(), Name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
  std::vector<errors::Error> failures;
  if (!valid) failures.push_back(ErrInvalidProfileName);
  if (failures.empty()) return {};
  // A single failure is returned as its own error so callers can match it with Is; several would
  // be joined into one bulleted message.
  if (failures.size() == 1) return errors::Fail(failures.front());
  std::string text;
  for (const auto& f : failures) text += "\n  * " + f.Text();
  return errors::Fail(errors::New("\n" + text.substr(1)));
}

errors::Status Profile::SetHostname(const std::string& host) {
  // A host that fails normalisation leaves Hostname unchanged.
  auto n = NormalizeHostname(host);
  if (!n) return errors::Fail(n.error());
  Hostname = *n;
  return {};
}

errors::Result<HostCacheLoader> Profile::HostCache(const context::Context& ctx) const {
  std::string host = GetHostname();
  // The cache folder is named after the host, so an empty host cannot have one.
  if (host.empty()) return errors::Fail(errors::New("cannot get host cache with empty hostname"));
  return HostCacheLoader::New(ctx, hostCacheDir, host);
}

// Completion: after "no_color" or "telemetry" their fixed values are offered; with one word, the
// keys.
std::vector<std::string> Profile::Predict(const std::vector<std::string>& words) const {
  if (!words.empty()) {
    if (words[0] == "no_color") return {"true", "false"};
    if (words[0] == "telemetry") return {"true", "false", "disabled", "log"};
  }
  if (words.size() == 1) return {"default_organization", "no_color", "hostname", "token", "telemetry"};
  return {};
}

errors::Status ActiveProfile::Write() const {
  ActiveProfile copy = *this;
  std::string text = kdn::EncodeRecord(activeRecord(copy));
  // The active file holds only a name and goes through the umask with 0666, unlike the 0600
  // profile files.
  auto r = files::WriteFileAtomic(fs::Join(dir, kActiveProfileFile), text, {.mode = 0666, .umask = files::Umask::Apply});
  if (!r) return errors::Fail(r.error());
  return {};
}

// --- Loader ---------------------------------------------------------------

errors::Result<Loader> Loader::NewLoader() {
  auto dir = files::ConfigDir();
  if (!dir) return errors::Fail(dir.error());
  return NewLoaderAt(*dir);
}

errors::Result<Loader> Loader::NewLoaderAt(const std::string& given) {
  auto dir = files::ExpandConfigDir(given);
  if (!dir) return errors::Fail(dir.error());
  // The config folder comes first and the profiles folder under it second; each is made with mode
  // 0700 only when missing.
  if (auto st = ensureDir(*dir, "config"); !st) return errors::Fail(st.error());
  Loader l;
  l.configDir_ = *dir;
  // Join adds nothing to "profiles/", so the trailing slash stays and later joins give
  // "profiles/name.kdn".
  l.profilesDir_ = fs::Join(*dir, "profiles/");
  if (auto st = ensureDir(l.profilesDir_, "profiles"); !st) return errors::Fail(st.error());
  return l;
}

std::string Loader::GetDeviceID(const context::Context& ctx) const {
  auto logger = logging::FromContext(ctx);
  std::string path = fs::Join(configDir_, "device_id");
  auto exists = fs::Exists(path);
  // When the existence check itself fails, the write is skipped and the read below reports the
  // trouble.
  if (exists && !*exists) {
    // Keep an identifier another process stored first.
    if (auto w = files::WriteFileAtomic(path, newUUID(), {.mode = 0600, .existing = files::AtomicFile::Existing::Keep}); !w)
      logger.Error("Failed to write device ID file", {"error", w.error()});
  }
  auto data = files::ReadFile(path, {.maxBytes = kMaxProfileFileSize});
  if (!data) {
    logger.Error("Failed to read device ID file, generating a temporary device ID for this session",
                 {"error", data.error()});
    // This ID is not stored, so the next run may get another.
    return newUUID();
  }
  return *data;
}

errors::Result<ActiveProfile> Loader::GetActiveProfile() const {
  std::string path = fs::Join(configDir_, kActiveProfileFile);
  auto exists = fs::Exists(path);
  if (!exists) return errors::Fail(exists.error());
  if (!*exists) return errors::Fail(ErrNoActiveProfileFilePresent);
  ActiveProfile a;
  // An active file that decodes with an empty name counts as unset.
  if (auto st = kdn::DecodeFile(path, activeRecord(a), {.maxBytes = kMaxProfileFileSize}); !st)
    return errors::Fail(st.error());
  if (a.Name.empty()) return errors::Fail(ErrActiveProfileFileEmpty);
  // dir is set so that a later Write of this record goes back to the same folder.
  a.dir = configDir_;
  return a;
}

errors::Result<std::vector<std::string>> Loader::ListProfiles() const {
  DIR* d = ::opendir(profilesDir_.c_str());
  if (!d) return errors::Fail(Errorf("unable to list profiles: %w", files::NewPathError("open", profilesDir_, errno)));
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Temporary files of writes in progress (or killed) are no profiles.
    if (n == "." || n == ".." || files::IsTempName(n)) continue;
    struct stat st;
    // lstat does not follow links, so a link to a folder is no folder here; an lstat failure
    // counts as a plain file, judged by its suffix below.
    bool isDir = ::lstat(fs::Join(profilesDir_, n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(n, isDir);
  }
  ::closedir(d);
  // Sorting makes both the list and the first entry reported as an error the same on every run.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (const auto& [n, isDir] : entries) {
    if (isDir)
      return errors::Fail(Errorf("unexpected directory %q in profile %q directory. Please delete to recover", n, configDir_));
    if (!n.ends_with(".kdn"))
      return errors::Fail(
          Errorf("unexpected non-kdn file %q in profile %q directory. Please delete to recover", n, configDir_));
    // "work.kdn" gives "work".
    names.push_back(n.substr(0, n.size() - 4));
  }
  return names;
}

errors::Result<Profile> Loader::LoadProfile(const context::Context& ctx, const std::string& name) const {
  if (!CheckFileName(name)) return errors::Fail(ErrInvalidProfileName);
  std::string path = profilePath(profilesDir_, name);
  auto exists = fs::Exists(path);
  if (!exists) return errors::Fail(exists.error());
  if (!*exists) return errors::Fail(ErrNoProfileFilePresent);
  Profile p;
  if (auto st = kdn::DecodeFile(path, p.record(), {.maxBytes = kMaxProfileFileSize}); !st)
    return errors::Fail(Errorf("failed to decode profile: %w", st.error()));
  // The name stored in the file must equal the file's name, so "work.kdn" must hold name "work".
  if (p.Name != name)
    return errors::Fail(Errorf("profile path name does not match name in file. %q versus %q. Please rename file or "
                               "name within the profile file to reconcile",
                               name, p.Name));

  auto logger = logging::FromContext(ctx);
  if (p.DefaultOrganization.empty()) {
    // DRAXL_ORGANIZATION fills only an organization the file left empty.
    if (auto org = env("DRAXL_ORGANIZATION"); !org.empty()) {
      p.DefaultOrganization = org;
      logger.Debug("Setting default_organization from DRAXL_ORGANIZATION", {"organization", org});
    }
  }
  if (!p.Token.empty()) logger.Debug("Using token from profile", {"name", p.Name});
  if (p.GetToken().empty()) {
    // "default" or an empty name reads DRAXL_TOKEN; profile "work" reads DRAXL_TOKEN_work, with
    // the name's case kept.
    std::string var = p.Name.empty() || p.Name == "default" ? "DRAXL_TOKEN" : "DRAXL_TOKEN_" + p.Name;
    if (auto t = env(var.c_str()); !t.empty()) {
      p.tokenFromEnv = t;
      p.tokenFromEnvSource = "the environment variable " + var;
      logger.Debug("Setting token from environment", {"var", var});
    }
  }
  if (p.GetToken().empty()) {
    // A broken file stops only the commands that need its token, so that
    // help, version and "auth login" still work.
    auto t = credentialsToken(p.GetHostname());
    if (!t) {
      // The error is stored and the token stays empty, so only commands that need the token fail;
      // it also stops the VL_TOKEN_ fallback below.
      p.credentialsError = t.error();
    } else if (!t->empty()) {
      p.tokenFromEnv = *t;
      auto path = files::ExpandHome(kCredentialsPath);
      p.tokenFromEnvSource = "the credentials file " + (path ? *path : std::string(kCredentialsPath));
      logger.Debug("Setting token from vorlent credentials file", {"hostname", p.GetHostname()});
    }
  }
  // VL_TOKEN_ variables are the last source, consulted only when the credentials file gave no
  // token and no error.
  if (p.GetToken().empty() && !p.credentialsError) {
    if (auto [t, var] = productEnvToken(p.GetHostname()); !t.empty()) {
      p.tokenFromEnv = t;
      p.tokenFromEnvSource = "the environment variable " + var;
      logger.Debug("Setting token from vorlent environment", {"hostname", p.GetHostname()});
    }
  }
  // These are set after decoding, so nothing in the file can change them.
  p.dir = profilesDir_;
  p.hostCacheDir = fs::Join(configDir_, "caches");
  return p;
}

errors::Status Loader::DeleteProfile(const std::string& name) const {
  if (!CheckFileName(name)) return errors::Fail(ErrInvalidProfileName);
  std::string path = profilePath(profilesDir_, name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return errors::Fail(ErrNoProfileFilePresent);
    return errors::Fail(files::NewPathError("remove", path, errno));
  }
  return {};
}

errors::Status Loader::DeleteProfiles(const std::vector<std::string>& names) const {
  // Deleted profiles are kept in memory only, to be put back when a later
  // one fails: a staged copy on disk would outlive a kill with its token.
  // Leftovers of writes killed half-way, and staging folders of deletes
  // made by earlier versions, holding deleted profiles' tokens.
  files::SweepStale(profilesDir_);
  files::SweepStale(configDir_);
  // Each deleted profile's name and file text, in deletion order.
  std::vector<std::pair<std::string, std::string>> deleted;
  // Put-backs use Existing::Keep, so a profile recreated meanwhile is not overwritten; their
  // failures are ignored.
  auto putBack = [&] {
    for (const auto& [name, text] : deleted)
      (void)files::WriteFileAtomic(profilePath(profilesDir_, name), text,
                                   {.mode = 0600, .existing = files::AtomicFile::Existing::Keep});
  };
  for (const auto& name : names) {
    if (!CheckFileName(name)) {
      putBack();
      return errors::Fail(Errorf("failed to delete profile %q: %w", name, ErrInvalidProfileName));
    }
    std::string path = profilePath(profilesDir_, name);
    // The text is read before the unlink so that it can be restored if a later name fails.
    auto text = files::ReadFile(path, {.maxBytes = kMaxProfileFileSize});
    errors::Status st;
    if (!text) st = errors::Fail(text.error());
    else if (::unlink(path.c_str()) != 0) st = errors::Fail(files::NewPathError("remove", path, errno));
    if (!st) {
      putBack();
      return errors::Fail(Errorf("failed to delete profile %q: %w", name, st.error()));
    }
    // A profile is added only after its unlink succeeded, so putBack never writes one that is
    // still on disk.
    deleted.emplace_back(name, std::move(*text));
  }
  return {};
}

Profile Loader::DefaultProfile(const context::Context& ctx) const {
  Profile p;
  p.Name = "default";
  p.dir = profilesDir_;
  // Validate runs on the fixed name "default" before anything from the environment is read.
  if (auto st = p.Validate(); !st)
    errors::ProgrammingError("The default profile should always be valid. This is always a developer error: " +
                             st.error().Text());
  if (const char* org = std::getenv("DRAXL_ORGANIZATION")) p.DefaultOrganization = org;
  p.Hostname = kDefaultHostname;
  auto logger = logging::FromContext(ctx);
  // An invalid DRAXL_HOSTNAME is logged and ignored, and the default host stays.
  if (auto h = env("DRAXL_HOSTNAME"); !h.empty()) {
    auto n = NormalizeHostname(h);
    if (n) {
      p.Hostname = *n;
      logger.Debug("Using hostname from DRAXL_HOSTNAME", {"hostname", *n});
    } else {
      logger.Debug("Invalid hostname set by environment (using default)", {"error", n.error()});
    }
  }
  return p;
}

errors::Result<std::shared_ptr<Profile>> LoadActiveProfile(const context::Context& ctx, const Loader& l) {
  auto active = l.GetActiveProfile();
  if (active) {
    auto p = l.LoadProfile(ctx, active->Name);
    if (!p) return errors::Fail(p.error());
    return std::make_shared<Profile>(std::move(*p));
  }
  // Any other failure, such as a failed stat or decode of the active file, stops here.
  if (!active.error().Is(ErrNoActiveProfileFilePresent) && !active.error().Is(ErrActiveProfileFileEmpty))
    return errors::Fail(Errorf("failed to read active profile: %w", active.error()));

  // The active record is written first, then the default profile with Existing::Keep.
  ActiveProfile rec{"default", l.ConfigDirPath()};
  if (auto st = rec.Write(); !st) return errors::Fail(Errorf("failed to save default active profile config: %w", st.error()));
  // An existing default profile keeps its stored token and organization.
  if (auto w = l.DefaultProfile(ctx).WriteNew(); !w)
    return errors::Fail(Errorf("failed to save default profile config: %w", w.error()));

  // The new records are read back through the same path as existing ones, so the loaded profile
  // gets its tokens from the environment and files as usual.
  active = l.GetActiveProfile();
  if (!active) return errors::Fail(Errorf("failed to save default active profile config: %w", active.error()));
  auto p = l.LoadProfile(ctx, active->Name);
  if (!p) return errors::Fail(p.error());
  return std::make_shared<Profile>(std::move(*p));
}

}  // namespace draxl::profile
