/*
 * Connects the OpenAPI loader to the configured host. installHostedSchemaSource registers two
 * factories: one turns an API client into a fetch callback, the other turns the profile's host
 * cache into a read-or-refresh callback.
 */
#include "main/hosted_schema.h"

#include "pkg/client/client.h"
#include "pkg/cmd/invocation.h"
#include "pkg/openapi/openapi.h"
#include "pkg/profile/profile.h"

namespace draxl::main {

namespace {

// The client is made once per factory call and shared into the callback, so it lives as long as
// the fetcher does. Only the status, a non-empty Last-Modified header and the body are passed
// back. A failed client or a failed request becomes the returned error.
errors::Result<openapi::FetchFunc> newFetcher(cmd::Invocation& inv, std::chrono::seconds timeout) {
  auto c = inv.NewAPIClient();
  if (!c) return errors::Fail(c.error());
  std::shared_ptr<client::Client> cl = *c;
  cl->SetTimeout(timeout);
  return openapi::FetchFunc([cl](const context::Context& ctx, const std::string& path,
                                 const std::map<std::string, std::string>& headers)
                                -> errors::Result<openapi::FetchResponse> {
    client::Headers extra;
    for (const auto& [k, v] : headers) extra.Set(k, v);
    auto resp = cl->GetStream(ctx, path, extra);
    if (!resp) return errors::Fail(resp.error());
    openapi::FetchResponse out;
    out.status = resp->StatusCode;
    if (auto lm = resp->Header.Get("Last-Modified"); !lm.empty()) out.headers["Last-Modified"] = lm;
    out.body = std::move(resp->Body);
    return out;
  });
}

// check is held by reference only while ReadOrRefresh runs. Its result is copied field by field
// into the profile's RefreshResult type.
errors::Result<openapi::ReadOrRefreshFunc> hostCache(cmd::Invocation& inv) {
  auto cache = inv.Profile->HostCache(inv.ShutdownCtx);
  if (!cache) return errors::Fail(cache.error());
  return openapi::ReadOrRefreshFunc(
      [cache = std::move(*cache)](const std::string& fileID,
                                  openapi::CheckRefreshFunc check) -> errors::Result<std::string> {
        return cache.ReadOrRefresh(fileID, [&check](std::optional<profile::Time> mod) {
          auto r = check(mod);
          profile::RefreshResult out;
          out.DataIfNew = std::move(r.DataIfNew);
          out.Err = r.Err;
          out.LastModified = r.LastModified;
          return out;
        });
      });
}

}  // namespace

void installHostedSchemaSource() { openapi::SetHostedSource({newFetcher, hostCache}); }

}  // namespace draxl::main
