// Trace telemetry of one run: a command span and one span per request,
// exported when the process ends (or printed, in log mode).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/ioutil/ioutil.h"
#include "pkg/profile/profile.h"

namespace draxl::telemetry {

enum class Mode : int { Enabled = 0, Disabled = 1, Log = 2 };
// "enabled", "disabled", "log"; "unknown" for anything else.
std::string ModeText(Mode m);

// A mode value as users write it: "0", "no", "off", "false", "disabled" turn
// telemetry off, "log" prints spans, anything else enables it.
Mode ParseMode(std::string_view value);
// DO_NOT_TRACK, then DRAXL_TELEMETRY, then the profile's setting.
Mode ResolveMode(std::string_view profileSetting);

// Where spans are sent in enabled mode: OTEL_EXPORTER_OTLP_ENDPOINT (its
// scheme dropped) or the built-in collector; plain HTTP only for a loopback host.
std::string CollectorURL();

// Lower-case hex SHA-256 of "<text>:<n>".
std::string StableID(std::string_view text, std::int64_t n);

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
  // Names the coding agent running this process, or returns "" (wired by the
  // agent registry); unset means no "agent" attribute.
  std::function<std::string()> detectAgent;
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
  virtual Mode GetMode() const = 0;
  // False when telemetry is switched off; the API client then installs no span hook.
  bool Enabled() const { return GetMode() != Mode::Disabled; }
  // Starts a request span named `name` with "http.method" and the redacted
  // "http.path" of `path` (the URL path; a query is cut off), as a child of
  // the span in ctx or of the command span. Returns ctx carrying the new span.
  // The span is never null.
  virtual std::pair<context::Context, std::shared_ptr<Span>> StartNetwork(const context::Context& ctx,
                                                                          const std::string& name,
                                                                          const std::string& method,
                                                                          const std::string& path) = 0;
  virtual context::Context StartCommand(const context::Context& ctx, const CommandInfo& info) = 0;
  // Ends the command span with "exit_status" and exports within one second.
  virtual errors::Status Shutdown(const context::Context& ctx, int exitStatus) = 0;
};

// Never fails: a telemetry that cannot export is a disabled one.
std::shared_ptr<Telemetry> Init(const context::Context& ctx, const InitOptions& opts);

std::shared_ptr<Telemetry> FromContext(const context::Context& ctx);
context::Context WithTelemetry(const context::Context& ctx, std::shared_ptr<Telemetry> t);

// Process-wide receiver of export errors that happen outside Shutdown
// (discarded until one is set).
void SetErrorHandler(std::function<void(const errors::Error&)> h);
// The first non-empty line of an error text, with " (and %d more lines)"
// when more follow.
std::string ErrorSummary(std::string_view text);

}  // namespace draxl::telemetry
