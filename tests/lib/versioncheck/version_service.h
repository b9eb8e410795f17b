// An HTTPS stand-in of the version service on 127.0.0.1 with a throw-away
// certificate; clients trust it through SSL_CERT_FILE=CertFile().
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "draxl_runner.h"

namespace draxl::testing {

// Serves every GET path over TLS on the loopback address, records each request, and answers with a
// status, body and delay that Answer can change at any time.
class VersionService {
 public:
  struct Request {
    std::string target;  // path and query as sent
    std::string path;
    std::string accept;
    std::string userAgent;
  };

  VersionService() {
    auto r = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         (dir_.path() / "key.pem").string(), "-out", CertFile(), "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                        {{"PATH", "/usr/bin:/bin"}}, "", std::chrono::seconds(60));
    if (r.status != 0) throw std::runtime_error("openssl: " + r.err);
    srv_ = std::make_unique<httplib::SSLServer>(CertFile().c_str(), (dir_.path() / "key.pem").c_str());
    // The settings are copied under the lock and the sleep happens outside it, so a slow answer
    // does not block Answer or Requests on other threads.
    srv_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      int status;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mu_);
        reqs_.push_back({req.target, req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
        body = body_;
        status = status_;
        delay = delay_;
      }
      std::this_thread::sleep_for(delay);
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding first picks a free port before the listener thread starts, so URL() is usable once
    // the loop below has seen the server running.
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~VersionService() {
    // stop() makes listen_after_bind return, which the join needs.
    srv_->stop();
    thread_.join();
  }

  void Answer(int status, std::string body, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    delay_ = delay;
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string CertFile() const { return (dir_.path() / "cert.pem").string(); }
  // Returns a copy, so callers can read it while the handler keeps appending.
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return reqs_;
  }

 private:
  // Declared first, so the directory exists before the constructor writes into it and outlives the
  // server, which is destroyed earlier.
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> srv_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> reqs_;
  int status_ = 200;
  std::string body_ = "{}";
  std::chrono::milliseconds delay_{0};
};

}  // namespace draxl::testing
