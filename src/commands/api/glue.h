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
// Every attempt of the client's requests on the error stream (--verbose).
void showExchanges(client::Client& c, std::shared_ptr<iostreams::IOStreams> io);
decltype(PathContext::Lookup) makeNameLookup(const context::Context& ctx, std::shared_ptr<client::Client> c);
decltype(PathContext::Cloud) makeCloudLookup();

// Renders a JSON:API body with the outputter; the body is taken over and
// freed once decoded.
errors::Status renderJSONAPI(format::Outputter& out, std::string body, const log::Logger& logger);

}  // namespace draxl::commands::api

namespace draxl::commands::api {

// --include and --verbose, taken by every command on the request pipeline.
struct ExchangeFlags {
  bool Include = false;
  bool Verbose = false;

  // The two flags, bound to this record.
  std::vector<std::shared_ptr<cmd::Flag>> Flags();
  void ApplyTo(Opts& o) const {
    o.Include = Include;
    o.Verbose = Verbose;
  }
};

// A plain request for the get and create shortcuts: the streams, renderer
// and client of the invocation, the global dry-run and quiet switches, and
// `path` (relative to the API base) resolved against the client's base URL.
// The caller sets the method and body fields.
errors::Result<Opts> NewShortcutOpts(cmd::Invocation& inv, cmd::Command& self, std::shared_ptr<client::Client> c,
                                     std::string_view path);
// The same for a URL already resolved against `base`, the client's base URL.
Opts RequestOpts(cmd::Invocation& inv, cmd::Command& self, std::shared_ptr<client::Client> c, const URL& base,
                 URL url);

// What a command on the request pipeline does with its arguments and the
// invocation's API client.
using RequestFunc = std::function<errors::Status(cmd::Command& self, const std::vector<std::string>& args,
                                                 std::shared_ptr<client::Client> client)>;
// The run function of such a command: the usage text without arguments,
// else `run` with a new client.
cmd::RunFunc RequestRun(cmd::Invocation& inv, RequestFunc run);

}  // namespace draxl::commands::api
