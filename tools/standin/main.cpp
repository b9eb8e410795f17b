// draxl-standin: runs the stand-in of the service until interrupted.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "tools/standin/standin.h"

namespace {

void usage() {
  std::cerr << "usage: draxl-standin [--port N] [--dir DIR] [--token TOKEN] [--bench-workspaces N] [--bench-list MIB] [--no-seed]\n";
}

}  // namespace

int main(int argc, char** argv) {
  draxl::standin::Options opts;
  // Options are read in order. Each flag that takes a value consumes the following argument
  // through next, which prints usage and exits with status 1 when none is left.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(1);
      }
      return argv[++i];
    };
    // std::stoi throws on non-numeric or out-of-range text, and the catch turns that into usage
    // and exit status 1.
    try {
      if (a == "--port") {
        opts.port = std::stoi(next());
      } else if (a == "--dir") {
        opts.dir = next();
      } else if (a == "--token") {
        opts.token = next();
      } else if (a == "--bench-workspaces") {
        opts.benchWorkspaces = std::stoi(next());
      } else if (a == "--bench-list") {
        opts.benchListMiB = std::stoi(next());
      } else if (a == "--no-seed") {
        opts.seed = false;
      } else {
        usage();
        // An unknown argument also ends parsing: -h and --help exit with 0, anything else with 1.
        return a == "-h" || a == "--help" ? 0 : 1;
      }
    } catch (const std::exception&) {
      usage();
      return 1;
    }
  }
  // SIGINT and SIGTERM are blocked before the server starts, so that sigwait below receives them
  // instead of the default action ending the process at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // server threads inherit the mask

  std::string err;
  auto server = draxl::standin::Server::Start(opts, &err);
  if (!server) {
    std::cerr << "draxl-standin: " << err << "\n";
    return 1;
  }
  std::cout << "listening on " << server->BaseURL() << "\n"
            << "CA certificate: " << server->CAFile().string() << "\n"
            << "token: " << server->Token() << "\n"
            << std::flush;
  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives. The request log is then summarised, counting each
  // distinct client port as one connection.
  sigwait(&set, &sig);
  // How many connections served how many requests (the benchmark reads this).
  auto reqs = server->Requests();
  std::set<int> ports;
  for (const auto& r : reqs) ports.insert(r.remotePort);
  std::cout << "served " << reqs.size() << " requests over " << ports.size() << " connections\n" << std::flush;
  server->Stop();
  return 0;
}
