#include "commands/api/glue.h"

namespace draxl::commands::api {

errors::Result<URL> clientBaseURL(const client::Client& c) {
  auto u = ParseURL(c.Address());
  if (!u) return errors::Fail(u.error());
  if (u->Path.empty() || u->Path == "/") u->Path = "/api/v2";
  return u;
}

SendFunc makeSender(std::shared_ptr<client::Client>) { return {}; }

decltype(PathContext::Lookup) makeNameLookup(const context::Context&, std::shared_ptr<client::Client>) { return {}; }

decltype(PathContext::Cloud) makeCloudLookup() { return {}; }

namespace {
class RawDisplayer final : public format::Displayer {
 public:
  explicit RawDisplayer(nlohmann::ordered_json v) : v_(std::move(v)) {}
  format::Format DefaultFormat() const override { return format::Format::JSON; }
  nlohmann::ordered_json Payload() const override { return v_; }

 private:
  nlohmann::ordered_json v_;
};
}  // namespace

errors::Status renderJSONAPI(format::Outputter& out, std::string_view body, const log::Logger&) {
  nlohmann::ordered_json v;
  try {
    v = nlohmann::ordered_json::parse(body);
  } catch (const std::exception& e) {
    return errors::Fail(errors::New(e.what()));
  }
  return out.Display(RawDisplayer(std::move(v)));
}

}  // namespace draxl::commands::api
