// A shell on a pseudo-terminal completing a draxl command line.
#pragma once

#include "draxl_runner.h"

namespace draxl::testing {

// At the shell's prompt, types "draxl prof", TAB and Enter, then leaves the
// shell. True when the line ran completed, as "draxl profile", whose help
// shows its synopsis.
inline bool CompletesProfile(Pty& shell) {
  using namespace std::chrono_literals;
  shell.Send("draxl prof\t");
  bool ok = shell.Expect("ile", 10s);
  shell.Send("\r");
  ok = ok && shell.Expect("draxl profile <command>", 20s);
  shell.Send("exit\r");
  shell.Wait(10s);
  return ok;
}

}  // namespace draxl::testing
