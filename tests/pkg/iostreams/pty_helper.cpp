// Runs one interaction of the console streams for the pseudo-terminal tests:
//   secret | confirm | width | profile
// Results go to standard error as "key=value" lines.
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "lib/strfmt/strfmt.h"
#include "pkg/iostreams/iostreams.h"

using namespace draxl;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = context::WithCancelCause(context::Context::Background());
  std::thread([cancel = cancel, set] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) cancel(errors::New("command received signal: interrupt"));
  }).detach();

  auto io = iostreams::System(ctx);
  if (!io) return 3;
  auto& err = (*io)->Err();
  auto say = [&](const std::string& s) { (void)err.Write(s + "\n"); };
  if (mode == "secret") {
    auto r = (*io)->ReadSecret("Token: ");
    if (r) say("secret=[" + *r + "]");
    else say("error=" + r.error().Text());
    // Keep the terminal open until the test has looked at it.
    say("waiting");
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
  } else if (mode == "confirm") {
    auto r = (*io)->PromptConfirm("Proceed");
    if (r) say(std::string("answer=") + (*r ? "true" : "false"));
    else say("error=" + r.error().Text());
  } else if (mode == "width") {
    say(strfmt::Sprintf("width=%d", (*io)->TerminalWidth()));
  } else if (mode == "profile") {
    auto cs = (*io)->GetColorScheme();
    say(strfmt::Sprintf("profile=%d enabled=%t", static_cast<int>(cs.GetProfile()), (*io)->ColorEnabled()));
  } else if (mode == "quiet-confirm") {
    (*io)->SetQuiet(true);
    auto r = (*io)->PromptConfirm("Proceed");
    say(r ? "answer" : "error=" + r.error().Text());
  }
  return 0;
}
