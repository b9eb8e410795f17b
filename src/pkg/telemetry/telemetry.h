// Trace telemetry of one run: a command span and one span per request.
#pragma once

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

class Telemetry {
 public:
  virtual ~Telemetry() = default;
  virtual context::Context StartCommand(const context::Context& ctx, const CommandInfo& info) = 0;
  virtual errors::Status Shutdown(const context::Context& ctx, int exitStatus) = 0;
};

std::shared_ptr<Telemetry> Init(const context::Context& ctx, const InitOptions& opts);

std::shared_ptr<Telemetry> FromContext(const context::Context& ctx);
context::Context WithTelemetry(const context::Context& ctx, std::shared_ptr<Telemetry> t);

}  // namespace draxl::telemetry
