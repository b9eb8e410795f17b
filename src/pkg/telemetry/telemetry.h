// Trace telemetry of one run: a command span and one span per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"
#include "pkg/profile/profile.h"

namespace draxl::telemetry {

struct CommandInfo {
  std::string Command;
  std::shared_ptr<profile::Profile> Profile;
  bool DryRun = false;
  bool Debug = false;
  bool JSON = false;
};

struct InitOptions {
  std::string deviceID;
  std::string telemetrySetting;
  std::string hostname;
  std::string version;
  ioutil::Writer* logWriter = nullptr;
  bool outputIsTTY = false;
};

// One span of the trace.
class Span {
 public:
  virtual ~Span() = default;
  virtual void SetInt(const std::string& key, std::int64_t value) = 0;
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual void RecordError(const errors::Error& err) = 0;
  virtual void End() = 0;
};

class Telemetry {
 public:
  virtual ~Telemetry() = default;
  // False when telemetry is switched off; the API client then installs no span hook.
  virtual bool Enabled() const = 0;
  // Starts a request span named `name` with "http.method" and the redacted
  // "http.path" of `path` (the URL path without query).
  virtual std::pair<context::Context, std::shared_ptr<Span>> StartNetwork(const context::Context& ctx,
                                                                          const std::string& name,
                                                                          const std::string& method,
                                                                          const std::string& path) = 0;
  virtual context::Context StartCommand(const context::Context& ctx, const CommandInfo& info) = 0;
  virtual errors::Status Shutdown(const context::Context& ctx, int exitStatus) = 0;
};

std::shared_ptr<Telemetry> Init(const context::Context& ctx, const InitOptions& opts);

std::shared_ptr<Telemetry> FromContext(const context::Context& ctx);
context::Context WithTelemetry(const context::Context& ctx, std::shared_ptr<Telemetry> t);

}  // namespace draxl::telemetry
