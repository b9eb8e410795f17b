#include "commands/api/glue.h"

#include "pkg/format/jsonapi.h"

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

errors::Status renderJSONAPI(format::Outputter& out, std::string_view body, const log::Logger& logger) {
  auto d = format::NewJSONAPIDisplayer(body, logger);
  if (!d) return errors::Fail(d.error());
  return out.Display(*d);
}

}  // namespace draxl::commands::api
