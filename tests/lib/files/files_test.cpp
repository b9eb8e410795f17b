// Bounded reads of regular files, atomic whole-file writes and the
// configuration directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "lib/files/files.h"
#include "readwrite.h"

namespace draxl::files {
namespace {

namespace fs = std::filesystem;
using draxl::testing::ReadFile;
using draxl::testing::WriteFile;

// Creates a unique directory under the system temporary directory. mkdtemp replaces the trailing
// X's in place, so it needs a mutable string. The destructor removes the tree through the
// error_code overload, so it never throws.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Uses lstat, so a symlink's own mode is read and not its target's. Returns 0 when the path cannot
// be stat'ed, and keeps only the permission, set-id and sticky bits.
unsigned modeOf(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Returns the names as a set, so comparisons ignore listing order; tests use it to show that no
// temporary file was left beside the target.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Sets the umask for one scope: the tests check modes whatever it is.
class ScopedUmask {
 public:
  // umask returns the previous mask; it is stored so the destructor can restore it.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Exactly 1024 bytes pass a limit of 1024, and 1025 fail. The limit is shown as "1 KiB" when it is
// 1024 and as "100 bytes" when it is 100. A symlink is followed by default, and with
// Symlinks::Refuse the open fails with the too-many-links text.
TEST(ReadFile, ReadsRegularFilesUpToTheLimit) {
  TempFolder dir;
  WriteFile(dir.path() / "exact", std::string(1024, 'x'));
  WriteFile(dir.path() / "over", std::string(1025, 'x'));
  fs::create_symlink(dir.path() / "exact", dir.path() / "link");
  struct Case {
    std::string name;
    ReadOptions options;
    std::string want;  // the error's text after the path, or "" for success
  } cases[] = {
      {"exact", {.maxBytes = 1024}, ""},
      {"over", {.maxBytes = 1024}, "larger than the limit of 1 KiB"},
      {"over", {.maxBytes = 100}, "larger than the limit of 100 bytes"},
      {"link", {.maxBytes = 1024}, ""},
      {"link", {.maxBytes = 1024, .symlinks = Symlinks::Refuse}, "too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = (dir.path() / c.name).string();
    auto r = files::ReadFile(path, c.options);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, std::string(1024, 'x'));
      continue;
    }
    ASSERT_FALSE(r);
    // Reason gives the error's text after the path, so the cases need not repeat the temporary
    // path.
    EXPECT_EQ(Reason(r.error()), c.want);
  }
  auto missing = files::ReadFile((dir.path() / "missing").string(), {.maxBytes = 1});
  ASSERT_FALSE(missing);
  // A missing file gives an error that IsNotExist recognises, and no text comparison is needed.
  EXPECT_TRUE(IsNotExist(missing.error()));
}

// What cannot be a file's content fails at once, without waiting on a
// FIFO's writer or reading a device that never ends.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // /dev/zero is reached through a symlink, so the type check applies to the link's target.
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_directory(dir.path() / "folder");
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file (named pipe)"},
      {"zero", "not a regular file (character device)"},
      {"folder", "not a regular file (directory)"},
  };
  for (const auto& [name, want] : cases) {
    auto path = (dir.path() / name).string();
    auto r = files::ReadFile(path, {.maxBytes = 1 << 20});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), path + ": " + want);
  }
}

// With the default umask handling, the requested mode is set exactly even under umask 077 (0640
// stays 0640). Umask::Apply clears the masked bits: 0666 with umask 022 gives 0644.
TEST(AtomicFile, ModeIsSetWhateverTheUmask) {
  struct Case {
    const char* name;
    AtomicFile::Options options;
    mode_t umask;
    unsigned want;
  } cases[] = {
      {"exact, umask 0", {.mode = 0600}, 0, 0600},
      {"exact, umask 077", {.mode = 0640}, 077, 0640},
      {"umask applied, 022", {.mode = 0666, .umask = Umask::Apply}, 022, 0644},
      {"umask applied, 0", {.mode = 0666, .umask = Umask::Apply}, 0, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto path = dir.path() / "f";
    // The old file is made 0777, so the result shows that the new file does not inherit the old
    // mode.
    WriteFile(path, "old");
    ::chmod(path.c_str(), 0777);
    {
      ScopedUmask mask(c.umask);
      auto w = WriteFileAtomic(path.string(), "new", c.options);
      ASSERT_TRUE(w) << w.error().Text();
      EXPECT_TRUE(*w);
    }
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(modeOf(path), c.want);
    // Only "f" remains, so the temporary file was renamed into place and not left beside it.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"f"});
  }
}

// Each case writes to a link that points to a file in another folder, and to a dangling link.
// Replace puts a regular file where the link was. Keep leaves the link and reports false. In both
// cases the target keeps its text and "made" is never created.
TEST(AtomicFile, SymbolicLinksAreReplacedNeverFollowed) {
  struct Case {
    const char* name;
    AtomicFile::Existing existing;
    bool written;
  } cases[] = {{"replace", AtomicFile::Existing::Replace, true}, {"keep", AtomicFile::Existing::Keep, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir, outside;
    auto victim = outside.path() / "victim";
    WriteFile(victim, "theirs");
    auto path = dir.path() / "f";
    fs::create_symlink(victim, path);
    // A dangling link too: following it would create the file elsewhere.
    auto dangling = dir.path() / "g";
    fs::create_symlink(outside.path() / "made", dangling);
    for (const auto& p : {path, dangling}) {
      auto w = WriteFileAtomic(p.string(), "ours", {.mode = 0600, .existing = c.existing});
      ASSERT_TRUE(w) << w.error().Text();
      EXPECT_EQ(*w, c.written);
      EXPECT_EQ(fs::is_symlink(p), !c.written);
    }
    EXPECT_EQ(ReadFile(victim), "theirs");
    EXPECT_FALSE(fs::exists(outside.path() / "made"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"f", "g"}));
  }
}

// Three ways to fail: renaming onto a folder that has an entry, a missing parent folder, and an
// AtomicFile dropped before commit. The left set is what must remain afterwards, which is only the
// folder "f" in the first case.
TEST(AtomicFile, FailuresLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<errors::Result<bool>(const fs::path& dir)> write;
    std::set<std::string> left;
  } cases[] = {
      {"rename over a folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "f");
         WriteFile(dir / "f" / "x", "");
         return WriteFileAtomic((dir / "f").string(), "data", {});
       },
       {"f"}},
      {"folder missing", [](const fs::path& dir) { return WriteFileAtomic((dir / "no" / "f").string(), "data", {}); },
       {}},
      {"abandoned before commit",
       [](const fs::path& dir) -> errors::Result<bool> {
         // The AtomicFile goes out of scope without a commit when the lambda returns; the empty
         // set expected afterwards shows that destroying it removes its temporary file.
         auto f = AtomicFile::Create((dir / "f").string(), {});
         if (!f) return errors::Fail(f.error());
         (void)f->Write("half");
         return errors::Fail(errors::New("given up"));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto w = c.write(dir.path());
    EXPECT_FALSE(w);
    EXPECT_EQ(entries(dir.path()), c.left);
  }
}

// With Keep, the first write creates the file and returns true; the second finds it, returns false
// and leaves "first" in place.
TEST(AtomicFile, KeepLeavesAnExistingFile) {
  TempFolder dir;
  auto path = dir.path() / "f";
  auto first = WriteFileAtomic(path.string(), "first", {.existing = AtomicFile::Existing::Keep});
  ASSERT_TRUE(first && *first);
  auto second = WriteFileAtomic(path.string(), "second", {.existing = AtomicFile::Existing::Keep});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"f"});
}

// Leftovers of writes killed half-way go with the next write into the
// folder; a write still in progress elsewhere (a young file) and files that
// are not ours stay.
TEST(AtomicFile, NextWriteSweepsStaleLeftovers) {
  TempFolder dir;
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const std::string staleFile = "." + std::string("p.kdn") + ".abcdefghij.draxl-tmp";
  const std::string staleDir = ".deleting.abcdefghij.draxl-tmp";
  const std::string young = ".q.kdn.abcdefghij.draxl-tmp";
  WriteFile(dir.path() / staleFile, "token = \"secret\"\n");
  // The stale directory holds a file, so the sweep must remove a directory together with its
  // contents.
  fs::create_directory(dir.path() / staleDir);
  WriteFile(dir.path() / staleDir / "p.kdn", "token = \"secret\"\n");
  WriteFile(dir.path() / young, "");
  WriteFile(dir.path() / ".bashrc.tmp", "");
  for (const auto& n : {staleFile, staleDir, std::string(".bashrc.tmp")}) fs::last_write_time(dir.path() / n, old);
  EXPECT_TRUE(IsTempName(staleFile));
  EXPECT_FALSE(IsTempName(".bashrc.tmp"));

  ASSERT_TRUE(WriteFileAtomic((dir.path() / "f").string(), "x", {}));
  // Only the new file, the young leftover and the foreign name remain after one write into the
  // folder.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"f", young, ".bashrc.tmp"}));
}

// HOME points at a temporary folder. A leading tilde expands to it, and the path is cleaned, so
// a//b/../cfg/ becomes a/cfg. An empty or unset variable falls back to .config/draxl under home,
// and an absolute path is kept. A tilde followed by a user name fails.
TEST(ConfigDir, TildeIsTheHomeDirectory) {
  TempFolder home;
  ::setenv("HOME", home.path().c_str(), 1);
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  } cases[] = {
      {"~/cfg", (home.path() / "cfg").string()},
      {"~/a//b/../cfg/", (home.path() / "a" / "cfg").string()},
      {"", (home.path() / ".config" / "draxl").string()},
      {nullptr, (home.path() / ".config" / "draxl").string()},
      {"/abs/cfg", "/abs/cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) ::setenv("DRAXL_CONFIG_DIR", c.value, 1);
    else ::unsetenv("DRAXL_CONFIG_DIR");
    auto dir = ConfigDir();
    ASSERT_TRUE(dir) << dir.error().Text();
    EXPECT_EQ(*dir, c.want);
  }
  ::setenv("DRAXL_CONFIG_DIR", "~bob/cfg", 1);
  auto bad = ConfigDir();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "error expanding draxl config directory path \"~bob/cfg\": cannot expand user-specific home dir");
  ::unsetenv("DRAXL_CONFIG_DIR");
}

}  // namespace
}  // namespace draxl::files
