// Starts the stand-in of the service inside a test process and points the
// process (and draxl runners) at it.
#pragma once

#include <memory>

#include "draxl_runner.h"
#include "tools/standin/standin.h"

namespace draxl::testing {

// Starts a stand-in on 127.0.0.1 (fails the test when it cannot) and sets
// SSL_CERT_FILE for this process so in-process clients trust it.
std::unique_ptr<standin::Server> StartStandin(standin::Options opts = {});

// Lets a draxl runner talk to the stand-in: DRAXL_HOSTNAME, DRAXL_TOKEN and
// SSL_CERT_FILE for every run.
void UseStandin(Draxl& d, const standin::Server& s);

}  // namespace draxl::testing
