/*
 * Checks the exec session package end to end: mapping API paths to resource classes, normalizing
 * delete grants, making and checking tokens, and encoding session files. It also checks the Store
 * that creates, loads and closes locked session files, and the authorizer that turns a token and a
 * class into a decision. Holder runs the session_holder helper as a separate process over two
 * pipes, so liveness can be checked against a creator that exits cleanly or is killed.
 * authorizerFor binds an authorizer to one directory and a fixed token, so most cases never touch
 * the real environment.
 */
#include "pkg/execsession/execsession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "draxl_runner.h"

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace draxl::execsession {
namespace {

namespace fs = std::filesystem;
using draxl::testing::TempDir;

// The descriptor of this process that has `path` open, or -1.
int fdOf(const std::string& path) {
  // Reads /proc/self/fd, which is Linux-specific; each entry is a symlink to the file that
  // descriptor has open.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, an entry that cannot be read yields an empty path and is skipped instead
    // of throwing.
    std::error_code ec;
    // The first descriptor whose target equals `path` wins; the entry's file name is the
    // descriptor number.
    if (fs::read_symlink(e.path(), ec) == path) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// A session_holder process.
class Holder {
 public:
  // Blocks until the helper has printed its token, and also the child pid when `spawnChild` is
  // set. The session file therefore exists before any test uses the token.
  Holder(const std::string& dir, std::vector<std::string> grant, bool spawnChild = false) {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the helper keeps only the ends duplicated onto 0 and 1. If
    // it also inherited the write end of its own stdin, its read loop would never see end of
    // input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The helper reads in[0] as standard input and writes out[1] as standard output.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // SESSION_HOLDER serves both as the program path and as argv[0]; the granted classes follow
    // the directory and the optional --spawn.
    std::vector<std::string> args = {SESSION_HOLDER, dir};
    if (spawnChild) args.push_back("--spawn");
    args.insert(args.end(), grant.begin(), grant.end());
    std::vector<char*> argv;
    // posix_spawn needs mutable char*, and `args` outlives the call, so pointing into its strings
    // is enough.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so SESSION_HOLDER must be a usable path.
    if (posix_spawn(&pid_, SESSION_HOLDER, &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end; closing it is the helper's signal to close its session
    // and exit.
    stdin_ = in[1];
    out_ = fdopen(out[0], "r");
    // If the helper fails to create a session it prints nothing, so `token` ends up empty and the
    // size checks in the tests fail.
    token = line();
    // The second line is the pid of the helper's child; std::stoi throws if it is missing.
    if (spawnChild) child = std::stoi(line());
  }
  // Reaps both processes so no zombies remain; after End, `pid_` is -1 and the holder is skipped
  // here.
  ~Holder() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The helper's child is separate from the helper, so it is killed and reaped on its own.
    if (child > 0) {
      ::kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // Ends the holder by closing its input (a clean exit) or with SIGKILL.
  int End(bool kill) {
    // SIGKILL arrives before stdin closes, so the helper never reaches Close and its session file
    // stays on disk.
    if (kill) ::kill(pid_, SIGKILL);
    ::close(std::exchange(stdin_, -1));
    int status = 0;
    // Returns the raw wait status; resetting `pid_` keeps the destructor from signalling a pid
    // that has already been reaped.
    waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }
  // The first line the helper printed, without its newline.
  std::string token;
  // Stays -1 unless the helper was asked to spawn a child.
  pid_t child = -1;

 private:
  // Reads one line of at most 127 bytes and strips a trailing newline; returns empty on end of
  // file or error.
  std::string line() {
    char buf[128] = {};
    if (!fgets(buf, sizeof buf, out_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
};

// Answers only kEnvVar with `token` and every other name with an empty string, so the process
// environment plays no part.
EnvAuthorizer authorizerFor(const std::string& dir, const std::string& token) {
  EnvAuthorizer a;
  a.Store = std::make_shared<Store>(Store{dir});
  // The token is captured by value because the lambda outlives this call.
  a.Getenv = [token](const std::string& name) { return name == kEnvVar ? token : std::string(); };
  return a;
}

// The cases show that an api segment and a version segment are skipped only when the version is
// "v" followed by digits. Doubled slashes count for nothing, and a path without an ID after its
// class, or an empty path, yields an empty class.
TEST(ClassFromPath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v2/workspaces/ws-1", "workspaces"},
      {"/api/v2/workspaces/ws-1/relationships/remote-state-consumers", "remote-state-consumers"},
      {"/api/v2/organizations/acme", "organizations"},
      {"/api/v2/runs", ""},
      {"/api/v2/organizations/acme/workspaces/prod", "workspaces"},
      {"/workspaces/ws-1", "workspaces"},
      {"api/v10/vars/var-1", "vars"},
      {"/api/v/vars/var-1", "vars"},      // "v" alone is no version
      {"/api/v2/vars", ""},               // "vars" is no version either
      {"//api//v2//teams//team-1//", "teams"},
      {"/", ""},
      {"", ""},
  };
  // Each failure is tagged with its input path.
  for (const auto& [in, want] : cases) EXPECT_EQ(ClassFromPath(in), want) << in;
}

TEST(NormalizeAllowDelete, Table) {
  // Values are split on commas, trimmed and lowercased; empty pieces and repeats are dropped, and
  // first appearance fixes the order.
  auto [classes, warnings] = NormalizeAllowDelete({"Workspaces, runs,,workspaces"});
  EXPECT_EQ(classes, (std::vector<std::string>{"workspaces", "runs"}));
  EXPECT_TRUE(warnings.empty());

  // "all" and "reversible" are known wildcards, and " ALL " and "all" fold into one entry.
  // "widgets" is kept but draws the single warning.
  std::tie(classes, warnings) = NormalizeAllowDelete({"widgets", " ALL ", "reversible", "all"});
  EXPECT_EQ(classes, (std::vector<std::string>{"widgets", "all", "reversible"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "unknown resource class \"widgets\" in --allow-delete; it will be honored literally but may never match a "
            "delete path");
}

TEST(AllowDeleteCompletions, SortedWithWildcards) {
  auto c = AllowDeleteCompletions();
  // The count and first entry pin the exact completion list, wildcards included.
  EXPECT_EQ(c.size(), 23u);
  EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
  EXPECT_NE(std::find(c.begin(), c.end(), "reversible"), c.end());
  EXPECT_EQ(c.front(), "agent-pools");
}

// A token is 32 characters; each rejected string differs from a valid one in length, case or
// allowed characters.
TEST(Token, Base32Unpadded) {
  auto t = newToken();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 32u);
  EXPECT_TRUE(validToken(*t));
  EXPECT_FALSE(validToken("abc"));
  EXPECT_FALSE(validToken("ABC1"));
  EXPECT_FALSE(validToken("../ABC"));
  EXPECT_FALSE(validToken(""));
}

TEST(SessionFile, EncodesAlignedAndDecodesBack) {
  // Fields are version, token, pid, creation time and the delete grants; the second grant holds a
  // quote, to check escaping.
  Session s{1, "TOKEN", 42, "2026-01-02T03:04:05Z", {"workspaces", "a\"b"}};
  std::string text = encodeSession(s);
  // Keys are padded so every "=" lines up after the longest key, allow_delete; strings are quoted,
  // with inner quotes backslash-escaped.
  EXPECT_EQ(text,
            "version      = 1\n"
            "token        = \"TOKEN\"\n"
            "pid          = 42\n"
            "created_at   = \"2026-01-02T03:04:05Z\"\n"
            "allow_delete = [\"workspaces\", \"a\\\"b\"]\n");
  auto back = decodeSession(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Token, "TOKEN");
  EXPECT_EQ(back->PID, 42);
  EXPECT_EQ(back->AllowDelete, s.AllowDelete);
  // Decoding rejects an empty text, missing fields, a wrong value type, an unknown key, a repeated
  // key and an unterminated string.
  for (const std::string& bad : std::vector<std::string>{"", "version = 1\n", "version = \"x\"\n", text + "extra = 1\n",
                                                       text + "pid = 2\n", "token = \"A\n"}) {
    EXPECT_FALSE(decodeSession(bad)) << bad;
  }
}

TEST(Store, CreateWritesPrivateLockedCloseOnExecFile) {
  TempDir tmp;
  Store store{(tmp.path() / "exec").string()};
  // Create takes the permissions and the pid that is recorded in the file.
  auto h = store.Create({{"workspaces", "runs"}}, 4242);
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->Token().size(), 32u);
  EXPECT_EQ(h->Path(), store.PathFor(h->Token()));

  struct stat st{};
  ASSERT_EQ(::stat(h->Path().c_str(), &st), 0);
  // The session file is readable only by its owner, and the directory created for it is private to
  // the owner too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store.Dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The handle keeps the session file open in this process, which is what fdOf finds.
  int fd = fdOf(h->Path());
  ASSERT_GE(fd, 0);
  // Close-on-exec keeps exec'd programs from inheriting the descriptor, and with it the lock; the
  // child-process test relies on this.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

  auto s = store.Load(h->Token());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Version, 1);
  EXPECT_EQ(s->PID, 4242);
  EXPECT_EQ(s->AllowDelete, (std::vector<std::string>{"workspaces", "runs"}));
  EXPECT_FALSE(s->CreatedAt.empty());

  // Probing from the creating process sees the lock and leaves it in place.
  for (int i = 0; i < 2; ++i) {
    // probeLiveness reports true while some process holds the lock on the file.
    auto live = probeLiveness(h->Path());
    ASSERT_TRUE(live);
    EXPECT_TRUE(*live);
  }
}

TEST(Store, TwoSessionsAndClose) {
  TempDir tmp;
  Store store{tmp.path().string()};
  auto a = store.Create({{"all"}}, 1);
  // Identical permissions and pid still yield distinct tokens and files.
  auto b = store.Create({{"all"}}, 1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Path(), b->Path());
  std::string pathA = a->Path();
  // Close removes the session file.
  ASSERT_TRUE(a->Close());
  EXPECT_FALSE(fs::exists(pathA));
  EXPECT_TRUE(a->Close());  // again: nothing
  EXPECT_TRUE(*probeLiveness(b->Path()));
  // A missing file counts as not live, not as an error.
  EXPECT_FALSE(*probeLiveness(pathA));
  // Loading a closed session reports ErrNotExist, the same as a token never created.
  EXPECT_TRUE(store.Load(a->Token()).error().Is(ErrNotExist));

  // A file removed behind the handle's back is no error either.
  fs::remove(b->Path());
  EXPECT_TRUE(b->Close());

  // A default-constructed handle has no file, and closing it succeeds.
  Handle empty;
  EXPECT_TRUE(empty.Close());
}

TEST(Store, DestructionEndsTheSession) {
  TempDir tmp;
  Store store{tmp.path().string()};
  std::string path;
  {
    auto h = store.Create({{"all"}}, 1);
    ASSERT_TRUE(h);
    path = h->Path();
    // Ownership moves into `moved`; the session stays live while it exists.
    Handle moved = std::move(*h);
    EXPECT_TRUE(*probeLiveness(path));
  }
  // Leaving the scope without calling Close still removes the session file.
  EXPECT_FALSE(fs::exists(path));
}

TEST(Store, CreateFailsCleanly) {
  TempDir tmp;
  fs::path file = tmp.path() / "not-a-dir";
  // A regular file stands where the store's parent directory should be, so creating the directory
  // must fail.
  std::ofstream(file) << "x";
  Store store{(file / "exec").string()};
  auto h = store.Create({{"all"}}, 1);
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("failed to create exec session directory"), std::string::npos);
}

TEST(Store, LoadErrors) {
  TempDir tmp;
  Store store{tmp.path().string()};
  // A malformed token and a well-formed token with no file both read as not existing.
  EXPECT_TRUE(store.Load("lower-case").error().Is(ErrNotExist));
  EXPECT_TRUE(store.Load("").error().Is(ErrNotExist));
  EXPECT_TRUE(store.Load("ABCDEF").error().Is(ErrNotExist));
  // Session files are named after the token with a .kdn suffix.
  std::ofstream(tmp.path() / "ABCDEF.kdn") << "garbage\n";
  auto s = store.Load("ABCDEF");
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().Is(ErrNotExist));
  // A file that exists but cannot be decoded gives a different error, so callers can tell it from
  // an absent session.
  EXPECT_EQ(s.error().Text().rfind("failed to decode session file: ", 0), 0u) << s.error().Text();
}

TEST(DefaultStore, UnderConfigDir) {
  TempDir tmp;
  fs::path cfg = tmp.path() / "cfg";
  ::setenv("DRAXL_CONFIG_DIR", cfg.c_str(), 1);
  auto s = DefaultStore();
  ::unsetenv("DRAXL_CONFIG_DIR");
  ASSERT_TRUE(s) << s.error().Text();
  // The store lives in an exec subdirectory of the configuration directory, created private to the
  // owner.
  EXPECT_EQ(s->Dir, (cfg / "exec").string());
  struct stat st{};
  ASSERT_EQ(::stat(s->Dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::setenv("DRAXL_CONFIG_DIR", "~someone/cfg", 1);
  auto bad = DefaultStore();
  ::unsetenv("DRAXL_CONFIG_DIR");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "failed to resolve exec session directory: error expanding draxl config directory path \"~someone/cfg\": "
            "cannot expand user-specific home dir");
}

TEST(EnvAuthorizer, Decisions) {
  TempDir tmp, other;
  Store store{tmp.path().string()};
  auto all = store.Create({{"all"}}, 1);
  auto projects = store.Create({{"projects"}}, 1);
  ASSERT_TRUE(all && projects);
  // A session file whose creator is gone: present, but nobody holds it.
  std::string staleToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::ofstream(tmp.path() / (staleToken + ".kdn"))
      << encodeSession(Session{1, staleToken, 999999, "2026-01-01T00:00:00Z", {"all"}});

  struct Case {
    std::string token, cls;
    bool allowed;
    std::string reason;
    // Whether the decision carries the token back; the cases keep it only when a session file was
    // found.
    bool tokenKept;
  };
  // Empty token gives no-session; a malformed or unknown token gives stale; a file nobody holds
  // gives not-live. Otherwise the grant list decides: "all" here covers workspaces and
  // remote-state-consumers, but not organizations, projects or an empty class.
  const Case cases[] = {
      {"", "workspaces", false, "no-session", false},
      {"lower", "workspaces", false, "stale", false},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "workspaces", false, "stale", false},
      {staleToken, "workspaces", false, "not-live", true},
      {all->Token(), "workspaces", true, "granted", true},
      {all->Token(), "remote-state-consumers", true, "granted", true},
      {all->Token(), "organizations", false, "class-not-granted", true},
      {all->Token(), "projects", false, "class-not-granted", true},
      {all->Token(), "", false, "class-not-granted", true},
      {projects->Token(), "projects", true, "granted", true},
      {projects->Token(), "workspaces", false, "class-not-granted", true},
  };
  for (const auto& c : cases) {
    // A fresh authorizer per case, each bound to the case's token.
    auto d = authorizerFor(store.Dir, c.token).AuthorizeDelete(c.cls);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Allowed, c.allowed) << c.token << " " << c.cls;
    EXPECT_EQ(d->Reason, c.reason) << c.token << " " << c.cls;
    EXPECT_EQ(d->Token, c.tokenKept ? c.token : "") << c.token << " " << c.cls;
  }

  // The token of a live session means nothing to another configuration directory.
  auto d = authorizerFor(other.path().string(), all->Token()).AuthorizeDelete("workspaces");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Allowed);
  // Another directory has no file for the token, so it reads as stale, not not-live.
  EXPECT_EQ(d->Reason, "stale");

  // Liveness can be replaced; its failure is reported.
  auto a = authorizerFor(store.Dir, all->Token());
  // Liveness is a replaceable function; when it fails, AuthorizeDelete returns an error instead of
  // a decision.
  a.Liveness = [](const std::string&) -> errors::Result<bool> { return errors::Fail(errors::New("boom")); };
  auto e = a.AuthorizeDelete("workspaces");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "failed to check exec session liveness: boom");
}

TEST(EnvAuthorizer, ReadsProcessEnvironment) {
  TempDir tmp;
  Store store{tmp.path().string()};
  auto h = store.Create({{"runs"}}, 1);
  ASSERT_TRUE(h);
  // Without Getenv set, the authorizer reads kEnvVar from the real process environment.
  EnvAuthorizer a;
  a.Store = std::make_shared<Store>(store);
  ::setenv(kEnvVar, h->Token().c_str(), 1);
  auto d = a.AuthorizeDelete("runs");
  ::unsetenv(kEnvVar);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Allowed);
}

TEST(SessionHolder, LiveUntilItsCreatorEnds) {
  // Each pass uses a fresh directory and helper; one ends the helper cleanly and the other kills
  // it.
  for (bool kill : {false, true}) {
    TempDir tmp;
    Holder h(tmp.path().string(), {"workspaces"});
    ASSERT_EQ(h.token.size(), 32u);
    auto a = authorizerFor(tmp.path().string(), h.token);
    auto d = a.AuthorizeDelete("workspaces");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Allowed);
    EXPECT_EQ(d->Reason, "granted");

    h.End(kill);
    d = a.AuthorizeDelete("workspaces");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Allowed);
    // A clean exit deletes the file; a killed creator leaves it, not live.
    EXPECT_EQ(d->Reason, kill ? "not-live" : "stale") << "kill=" << kill;
    // The file survives only when the helper was killed before it could close the session.
    EXPECT_EQ(fs::exists(Store{tmp.path().string()}.PathFor(h.token)), kill);
  }
}

TEST(SessionHolder, ChildProcessesDoNotKeepTheLock) {
  TempDir tmp;
  // The helper starts a sleeping child through exec, then is killed while the child runs on.
  Holder h(tmp.path().string(), {"all"}, /*spawnChild=*/true);
  ASSERT_GT(h.child, 0);
  h.End(/*kill=*/true);
  // Signal 0 only checks that the child exists; the destructor kills and reaps it later.
  ASSERT_EQ(::kill(h.child, 0), 0);  // the child still runs
  auto d = authorizerFor(tmp.path().string(), h.token).AuthorizeDelete("workspaces");
  ASSERT_TRUE(d);
  // The surviving child does not hold the lock, so the session reads as not live.
  EXPECT_EQ(d->Reason, "not-live");
}

}  // namespace
}  // namespace draxl::execsession
