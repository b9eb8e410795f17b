// What the api command takes from the API client, the local cloud block and
// the renderer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/api/api.h"
#include "lib/log/log.h"

namespace draxl::commands::api {

// The client's base URL ("https://host/api/v2").
errors::Result<URL> clientBaseURL(const client::Client& c);
SendFunc makeSender(std::shared_ptr<client::Client> c);
decltype(PathContext::Lookup) makeNameLookup(const context::Context& ctx, std::shared_ptr<client::Client> c);
decltype(PathContext::Cloud) makeCloudLookup();

// Renders a JSON:API body with the outputter.
errors::Status renderJSONAPI(format::Outputter& out, std::string_view body, const log::Logger& logger);

}  // namespace draxl::commands::api
