// Holds one exec session: session_holder DIR [--spawn] CLASS...
// Prints the token (and, with --spawn, the pid of a child it started with
// fork and exec), then keeps the session until standard input ends.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pkg/execsession/execsession.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  draxl::execsession::Store store{argv[1]};
  bool spawnChild = false;
  draxl::execsession::Permissions perms;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--spawn") == 0) {
      spawnChild = true;
    } else {
      perms.AllowDelete.push_back(argv[i]);
    }
  }
  auto h = store.Create(perms, getpid());
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", h->Token().c_str());
  if (spawnChild) {
    pid_t child;
    char sh[] = "/bin/sleep";
    char arg[] = "30";
    char* args[] = {sh, arg, nullptr};
    if (posix_spawn(&child, sh, nullptr, nullptr, args, environ) != 0) return 1;
    std::printf("%d\n", int(child));
  }
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return h->Close() ? 0 : 1;
}
