/*
 * Builds the program's logger and keeps it in a context under a key private to this file.
 * NewLogger sets up log::Options so that every write goes through UnessentialWriter to the
 * streams' unessential error stream. Colour is on only when the streams allow it and error output
 * is a terminal. FromContext and WithLogger read and store the logger under the same key.
 */
#include "pkg/logging/logging.h"

namespace draxl::logging {
namespace {

// Only the address of this object is used as the context key, so no other file can make the same
// key.
const char kKey = 0;

class UnessentialWriter final : public ioutil::Writer {
 public:
  explicit UnessentialWriter(std::shared_ptr<iostreams::IOStreams> io) : io_(std::move(io)) {}
  errors::Status Write(std::string_view data) override { return io_->ErrUnessential().Write(data); }

 private:
  std::shared_ptr<iostreams::IOStreams> io_;
};

}  // namespace

Logger NewLogger(std::shared_ptr<iostreams::IOStreams> io, Level level) {
  log::Options o;
  o.name = "draxl";
  o.level = level;
  o.color = io->ColorEnabled() && io->IsErrorTTY();
  o.output = std::make_shared<UnessentialWriter>(io);
  return Logger(std::move(o));
}

Logger FromContext(const context::Context& ctx) {
  if (auto* l = ctx.Value<Logger>(&kKey)) return *l;
  return Logger();
}

context::Context WithLogger(const context::Context& ctx, Logger l) { return ctx.WithValue(&kKey, std::move(l)); }

}  // namespace draxl::logging
