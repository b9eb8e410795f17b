// Starts the stand-in of the service inside a test process and points the
// process (and draxl runners) at it.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "draxl_runner.h"
#include "tools/standin/standin.h"

namespace draxl::testing {

// Starts a stand-in on 127.0.0.1 (fails the test when it cannot) and sets
// SSL_CERT_FILE for this process so in-process clients trust it.
std::unique_ptr<standin::Server> StartStandin(standin::Options opts = {});

// Lets a draxl runner talk to the stand-in: DRAXL_HOSTNAME, DRAXL_TOKEN and
// SSL_CERT_FILE for every run.
void UseStandin(Draxl& d, const standin::Server& s);

// The requests other than GET the stand-in received, in order.
std::vector<standin::RecordedRequest> Writes(const standin::Server& s);

// A fresh stand-in and a draxl runner pointed at it:
//   auto [s, d] = StandinSetup();
// Throws, failing the test, when the stand-in cannot start.
struct StandinSetup {
  explicit StandinSetup(standin::Options opts = {});
  std::unique_ptr<standin::Server> s;
  Draxl d;
};

// A test with a fresh stand-in `s` and a runner `d` pointed at it.
class StandinTest : public ::testing::Test {
 protected:
  StandinSetup setup_;
  std::unique_ptr<standin::Server>& s = setup_.s;
  Draxl& d = setup_.d;
};

}  // namespace draxl::testing
