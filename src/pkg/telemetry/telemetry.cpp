// Interim telemetry that records nothing.
#include "pkg/telemetry/telemetry.h"

namespace draxl::telemetry {
namespace {

const char kKey = 0;

class Noop final : public Telemetry {
 public:
  bool Enabled() const override { return false; }
  std::pair<context::Context, std::shared_ptr<Span>> StartNetwork(const context::Context& ctx, const std::string&,
                                                                  const std::string&, const std::string&) override {
    return {ctx, nullptr};
  }
  context::Context StartCommand(const context::Context& ctx, const CommandInfo&) override { return ctx; }
  errors::Status Shutdown(const context::Context&, int) override { return {}; }
};

}  // namespace

std::shared_ptr<Telemetry> Init(const context::Context&, const InitOptions&) { return std::make_shared<Noop>(); }

std::shared_ptr<Telemetry> FromContext(const context::Context& ctx) {
  auto* t = ctx.Value<std::shared_ptr<Telemetry>>(&kKey);
  return t ? *t : nullptr;
}

context::Context WithTelemetry(const context::Context& ctx, std::shared_ptr<Telemetry> t) {
  return ctx.WithValue(&kKey, std::move(t));
}

}  // namespace draxl::telemetry
