#include "standin_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace draxl::testing
