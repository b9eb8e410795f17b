/*
 * Connects the api pipeline to the API client. clientBaseURL normalizes the base to end in
 * /api/v2. makeSender converts pipeline Requests and Responses to and from the client's types.
 * makeNameLookup and makeCloudLookup supply the PathContext closures. It also binds the --include
 * and --verbose flags and builds Opts for commands. RequestRun creates a new client for each
 * invocation and passes it to the command's run function.
 */
#include "commands/api/glue.h"

#include "lib/strfmt/strfmt.h"
#include "pkg/client/resolve.h"
#include "pkg/flagvalue/flagvalue.h"
#include "pkg/format/jsonapi.h"

namespace draxl::commands::api {

using strfmt::Errorf;

errors::Result<URL> clientBaseURL(const client::Client& c) {
  const auto& b = c.BaseURL();
  URL u;
  u.Scheme = b.Scheme;
  u.Host = b.HostPort();
  u.Path = b.EscapedPath();
  while (!u.Path.empty() && u.Path.back() == '/') u.Path.pop_back();
  if (!u.Path.ends_with("/api/v2")) u.Path += "/api/v2";
  return u;
}

SendFunc makeSender(std::shared_ptr<client::Client> c) {
  // The shared client is captured, so it lives as long as the sender does.
  return [c](const context::Context& ctx, const Request& r) -> errors::Result<Response> {
    auto u = apiclient::ParseURL(r.Url.String());
    if (!u) return errors::Fail(Errorf("invalid request URL %q: %w", r.Url.String(), u.error()));
    client::Request req;
    req.Method = r.Method;
    req.Url = *u;
    for (const auto& [name, vals] : r.Headers)
      for (const auto& v : vals) req.Header.Add(name, v);
    req.Body = r.Body;
    req.Sink = r.Sink;
    auto resp = c->Do(ctx, req);
    if (!resp) return errors::Fail(resp.error());
    Response out;
    out.StatusCode = resp->StatusCode;
    // Falls back to Status when the client recorded no full status line.
    out.StatusLine = resp->StatusLine.empty() ? resp->Status : resp->StatusLine;
    // ReceivedHeaders keeps the headers as received, for --include. Headers is keyed canonically
    // for lookups such as Get("Content-Type").
    out.ReceivedHeaders = resp->Header.All();
    for (const auto& [name, v] : resp->Header.All()) out.Headers[canonicalHeaderKey(name)].push_back(v);
    out.Body = std::move(resp->Body);
    out.Streamed = resp->Streamed;
    if (auto cl = resp->Header.Get("Content-Length"); !cl.empty()) {
      // A Content-Length that does not parse is dropped, leaving ContentLength unset.
      try {
        out.ContentLength = std::stoll(cl);
      } catch (const std::exception&) {
      }
    }
    // A decoded body's length is what counts once it is read.
    auto size = static_cast<std::int64_t>(client::BodySize(*resp));
    // For example, if the header says 120 but the decoded body is 480 bytes, 480 is kept. A size
    // of 0 leaves the header's value in place.
    if (out.ContentLength && *out.ContentLength != size && size != 0) out.ContentLength = size;
    return out;
  };
}

void showExchanges(client::Client& c, std::shared_ptr<iostreams::IOStreams> io) {
  // io is captured so the stream outlives every callback the client makes. Write failures are
  // ignored.
  c.ShowExchanges([io](std::string_view s) { (void)io->Err().Write(s); });
}

decltype(PathContext::Lookup) makeNameLookup(const context::Context& ctx, std::shared_ptr<client::Client> c) {
  return [ctx, c](const std::string& seg, const std::string& org, const std::string& name) -> errors::Result<std::string> {
    client::Resolver r(c);
    auto id = r.ResolveFromName(ctx, seg, org, name);
    if (!id) {
      // A not-found answer becomes a message naming the collection, the name and the organization.
      // Other errors pass through unchanged.
      if (id.error().Is(client::ErrNotFound)) {
        return errors::Fail(Errorf("%s named %q not found in organization %q", seg, name, org));
      }
      return errors::Fail(id.error());
    }
    return *id;
  };
}

decltype(PathContext::Cloud) makeCloudLookup() {
  return []() -> std::optional<std::pair<std::string, std::string>> {
    auto cloud = cmd::FindLocalCloud();
    // With no cloud block, the defaults come only from the profile.
    if (!cloud) return std::nullopt;
    return std::make_pair(cloud->Organization, cloud->Workspace);
  };
}

errors::Status renderJSONAPI(format::Outputter& out, std::string body, const log::Logger& logger) {
  // The decode mode depends on whether a jq filter will run.
  auto d = format::NewJSONAPIDisplayer(std::move(body), logger,
                                       out.RunsJQ() ? format::DecodeFor::JQ : format::DecodeFor::Display);
  if (!d) return errors::Fail(d.error());
  return out.Display(*d);
}

}  // namespace draxl::commands::api

namespace draxl::commands::api {

// The flags write into this object's fields, so it must outlive flag parsing and the run.
std::vector<std::shared_ptr<cmd::Flag>> ExchangeFlags::Flags() {
  return {
      cmd::NewFlag("include", "Print the status line and headers of the response before its body.",
                   flagvalue::Bool(&Include)).Boolean(),
      cmd::NewFlag("verbose",
                   "Print every request and response exchanged with the service to standard error, credentials "
                   "masked.",
                   flagvalue::Bool(&Verbose)).Boolean(),
  };
}

errors::Result<Opts> NewShortcutOpts(cmd::Invocation& inv, cmd::Command& self, std::shared_ptr<client::Client> c,
                                     std::string_view path) {
  auto base = clientBaseURL(*c);
  if (!base) return errors::Fail(base.error());
  auto url = resolveRequestURL(*base, path);
  // Path errors are wrapped with the path as the caller gave it.
  if (!url) return errors::Fail(strfmt::Errorf("invalid path %q: %w", path, url.error()));
  return RequestOpts(inv, self, std::move(c), *base, *url);
}

Opts RequestOpts(cmd::Invocation& inv, cmd::Command& self, std::shared_ptr<client::Client> c, const URL& base,
                 URL url) {
  Opts o;
  o.IO = self.getIO();
  o.Output = inv.Output;
  // The sender is built before c is moved into o.Client, because makeSender needs its own copy.
  o.Send = makeSender(c);
  o.Client = std::move(c);
  o.BasePath = base.Path;
  o.Quiet = inv.IsQuiet();
  o.DryRun = inv.IsDryRun();
  o.Url = std::move(url);
  return o;
}

cmd::RunFunc RequestRun(cmd::Invocation& inv, RequestFunc run) {
  // inv is captured by reference. Each run creates a new client.
  return [&inv, run = std::move(run)](cmd::Command& self, const std::vector<std::string>& args) -> errors::Status {
    if (args.empty()) return errors::Fail(cmd::ErrDisplayUsage);
    auto client = inv.NewAPIClient();
    if (!client) return errors::Fail(strfmt::Errorf("failed to create API client: %w", client.error()));
    return run(self, args, *client);
  };
}

}  // namespace draxl::commands::api
