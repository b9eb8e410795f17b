// A plain-HTTP OTLP trace receiver on 127.0.0.1 that keeps every body it is sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace draxl::testing {

class OTLPReceiver {
 public:
  struct Request {
    std::string path;
    std::string contentType;
    std::string body;
    httplib::Headers headers;
  };

  // Every POST, to any path, is recorded under the lock and answered with the given status and an
  // empty protobuf body.
  explicit OTLPReceiver(int status = 200) {
    srv_.Post(R"(/.*)", [this, status](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        reqs_.push_back({req.path, req.get_header_value("Content-Type"), req.body, req.headers});
      }
      res.status = status;
      res.set_content("", "application/x-protobuf");
    });
    // Binding to a free loopback port before listening makes port() usable at once. The wait below
    // keeps a test from sending before the server runs.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes listen_after_bind return, so the join can finish.
  ~OTLPReceiver() {
    srv_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands back a copy made under the lock, while the server thread may still append.
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return reqs_;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> reqs_;
};

}  // namespace draxl::testing
