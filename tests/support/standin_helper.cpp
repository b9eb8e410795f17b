/*
 * Connects tests to an in-process standin::Server. StartStandin starts it and exports its CA file
 * for this process, and UseStandin points a Draxl runner at it. StandinSetup does both in that
 * order and throws when the start fails.
 */
#include "standin_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace draxl::testing {

std::unique_ptr<standin::Server> StartStandin(standin::Options opts) {
  std::string err;
  auto s = standin::Server::Start(opts, &err);
  EXPECT_TRUE(s) << "stand-in did not start: " << err;
  if (s) ::setenv("SSL_CERT_FILE", s->CAFile().c_str(), 1);
  return s;
}

void UseStandin(Draxl& d, const standin::Server& s) {
  d.SetEnv("DRAXL_HOSTNAME", s.Host());
  d.SetEnv("DRAXL_TOKEN", s.Token());
  d.SetEnv("SSL_CERT_FILE", s.CAFile().string());
}

std::vector<standin::RecordedRequest> Writes(const standin::Server& s) {
  std::vector<standin::RecordedRequest> out;
  for (const auto& r : s.Requests())
    if (r.method != "GET") out.push_back(r);
  return out;
}

StandinSetup::StandinSetup(standin::Options opts) : s(StartStandin(std::move(opts))) {
  if (!s) throw std::runtime_error("the stand-in did not start");
  UseStandin(d, *s);
}

}  // namespace draxl::testing
