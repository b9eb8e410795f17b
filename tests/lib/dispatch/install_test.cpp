// Installing the completion hook into a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/dispatch/dispatch.h"
#include "readwrite.h"
#include "text.h"

namespace draxl::dispatch {
namespace {

namespace fs = std::filesystem;
using draxl::testing::ReadFile;
using draxl::testing::WriteFile;
using draxl::testing::count;

// Gives each test a fresh temporary directory as the home, with the config home at .config inside
// it. The destructor removes the whole tree, so no test sees another's files.
struct Home {
  fs::path dir;
  ShellEnv env;
  Home() {
    char tmpl[] = "/tmp/draxl-install-XXXXXX";
    dir = ::mkdtemp(tmpl);
    env.home = dir.string();
    env.xdgConfigHome = (dir / ".config").string();
    // The binary path has a single quote and a space, so every shell's hook must quote it; the
    // expectations below check each shell's quoting of this exact path.
    env.binary = "/opt/it's here/prog";
  }
  ~Home() { fs::remove_all(dir); }
};

TEST(InstallCompletion, AddsOnceAndRemovesExactlyWhatItAdded) {
  Home h;
  // The .bashrc already holds another program's start marker, which must not be taken for this
  // program's block.
  const std::string bashrc = "export PATH=$PATH:/x\n# >>> other completion >>>\nalias ll='ls -l'\n";
  const std::string zshrc = "setopt autocd";  // no final line feed
  WriteFile(h.dir / ".bashrc", bashrc);
  WriteFile(h.dir / ".zshrc", zshrc);
  // Only the fish directory exists, not its completions folder; the install creates that folder
  // for prog.fish.
  fs::create_directories(h.dir / ".config/fish");
  ::chmod((h.dir / ".bashrc").c_str(), 0600);

  auto first = InstallCompletion("prog", h.env);
  ASSERT_TRUE(first) << first.error().Text();
  // Three entries, matching the three files checked below: .bashrc, .zshrc and prog.fish.
  EXPECT_EQ(first->size(), 3u);
  auto b1 = ReadFile(h.dir / ".bashrc"), z1 = ReadFile(h.dir / ".zshrc");
  auto f1 = ReadFile(h.dir / ".config/fish/completions/prog.fish");
  EXPECT_TRUE(b1.starts_with(bashrc)) << "the user's lines stay as they were";
  // bash runs the text of -C as a command line: the path is quoted within it.
  EXPECT_EQ(b1.substr(bashrc.size()), "# >>> prog completion >>>\n" +
                                          std::string(R"(complete -C ''\''/opt/it'\''\'\'''\''s here/prog'\''' prog)") +
                                          "\n# <<< prog completion <<<\n");
  // zsh: compinit first when the user's .zshrc has not run it, then the
  // script of "prog completion zsh" with this binary's path.
  EXPECT_TRUE(z1.starts_with("setopt autocd\n# >>> prog completion >>>\n"
                             "(( $+functions[compdef] )) || { autoload -Uz compinit && compinit -i; }\n"
                             "#compdef prog\n"))
      << z1;
  EXPECT_NE(z1.find("command '/opt/it'\\''s here/prog' 2>/dev/null"), std::string::npos) << z1;
  EXPECT_TRUE(z1.ends_with("  compdef _prog prog\nfi\n# <<< prog completion <<<\n")) << z1;
  EXPECT_NE(f1.find("'/opt/it\\'s here/prog'"), std::string::npos) << f1;
  EXPECT_NE(f1.find("complete -f -c prog -a \"(__complete_prog)\""), std::string::npos) << f1;
  struct stat st {};
  ASSERT_EQ(::stat((h.dir / ".bashrc").c_str(), &st), 0);
  // The mode was set to 0600 before the install; the file must keep it after its contents are
  // rewritten.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "permissions of the user's file are kept";

  // A second install with the same binary leaves both start-up files byte for byte unchanged, so
  // the existing block is recognised and not appended again.
  ASSERT_TRUE(InstallCompletion("prog", h.env));
  EXPECT_EQ(ReadFile(h.dir / ".bashrc"), b1);
  EXPECT_EQ(ReadFile(h.dir / ".zshrc"), z1);
  EXPECT_EQ(count(ReadFile(h.dir / ".bashrc"), "complete -C"), 1u);

  // A moved binary refreshes the hook in place.
  h.env.binary = "/usr/bin/prog";
  // The single block is rewritten with the new path, and the count shows it was replaced rather
  // than joined by a second one. A plain path is still single-quoted.
  ASSERT_TRUE(InstallCompletion("prog", h.env));
  auto b2 = ReadFile(h.dir / ".bashrc");
  EXPECT_EQ(count(b2, "complete -C"), 1u);
  EXPECT_NE(b2.find("complete -C '/usr/bin/prog' prog\n"), std::string::npos);

  auto removed = UninstallCompletion("prog", h.env);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->size(), 3u);
  EXPECT_EQ(ReadFile(h.dir / ".bashrc"), bashrc);
  // .bashrc comes back exactly. .zshrc keeps the line feed that install added before its block,
  // because only the block is removed.
  EXPECT_EQ(ReadFile(h.dir / ".zshrc"), zshrc + "\n");
  EXPECT_FALSE(fs::exists(h.dir / ".config/fish/completions/prog.fish"));

  // With nothing left to remove, uninstall fails instead of returning an empty list.
  auto again = UninstallCompletion("prog", h.env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "shell completion for prog is not installed");
}

// .bashrc is a symlink into a dotfiles folder. The hook is written to the link's target, the link
// itself stays, and uninstall restores the target's text.
TEST(InstallCompletion, FollowsSymlinkedStartupFile) {
  Home h;
  WriteFile(h.dir / "dotfiles/bashrc", "# mine\n");
  fs::create_symlink(h.dir / "dotfiles/bashrc", h.dir / ".bashrc");
  ASSERT_TRUE(InstallCompletion("prog", h.env));
  EXPECT_TRUE(fs::is_symlink(h.dir / ".bashrc"));
  EXPECT_NE(ReadFile(h.dir / "dotfiles/bashrc").find("complete -C"), std::string::npos);
  ASSERT_TRUE(UninstallCompletion("prog", h.env));
  EXPECT_EQ(ReadFile(h.dir / "dotfiles/bashrc"), "# mine\n");
}

TEST(InstallCompletion, RefusesWhatItCannotDoCleanly) {
  Home h;
  // A home with no start-up file of any shell makes install fail instead of creating one.
  auto none = InstallCompletion("prog", h.env);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("no shell start-up file found"), std::string::npos);

  // A damaged block (start without end) is left for the user to fix.
  const std::string damaged = "# >>> prog completion >>>\ncomplete -C /x prog\n";
  WriteFile(h.dir / ".bashrc", damaged);
  // Install and uninstall both fail on the unterminated block, and the file is then checked to be
  // unchanged.
  EXPECT_FALSE(InstallCompletion("prog", h.env));
  EXPECT_FALSE(UninstallCompletion("prog", h.env));
  EXPECT_EQ(ReadFile(h.dir / ".bashrc"), damaged);
}

}  // namespace
}  // namespace draxl::dispatch
