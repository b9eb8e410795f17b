// The plain download of plan and apply logs. The address is a capability
// (its query carries the credentials), so it is sent with no token, and only
// its scheme, host and path ever reach a log line or an error message.
#include "lib/apiclient/errors.h"
#include "lib/apiclient/http.h"
#include "lib/curlsetup/curlsetup.h"
#include "lib/strfmt/strfmt.h"
#include "pkg/client/runsummary.h"
#include "pkg/logging/logging.h"

namespace draxl::client {

using strfmt::Errorf;

namespace {

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return strfmt::Sprintf("%d s", d.count() / 1000);
  return strfmt::Sprintf("%d ms", d.count());
}

}  // namespace

errors::Result<std::string> FetchLog(const context::Context& ctx, const std::string& url,
                                     const FetchLogOptions& opts) {
  auto parsed = apiclient::ParseURL(url);
  if (!parsed || !parsed->IsAbs())
    return errors::Fail(errors::New("fetching log: the log address is not an absolute URL"));
  if (parsed->Scheme != "https" && parsed->Scheme != "http")
    return errors::Fail(Errorf("fetching log: unsupported protocol scheme %q", parsed->Scheme));
  if (ctx.Done()) return errors::Fail(ctx.Err());

  auto logger = logging::FromContext(ctx);
  logger.Debug("downloading log", {"url", RedactLogURL(url)});

  curlsetup::Request cr;
  cr.Url = url;
  cr.MaxRedirects = 10;
  cr.ConnectTimeout = opts.Timeout;
  cr.Timeout = opts.Timeout;
  cr.MaxReceived = opts.MaxBytes;
  cr.MaxBody = opts.MaxBytes;
  cr.OnProgress = opts.OnProgress;
  auto r = curlsetup::Perform(ctx, cr);
  if (!r) return errors::Fail(Errorf("fetching log: %w", r.error()));

  switch (r->Fail) {
    case curlsetup::Failure::None:
      break;
    case curlsetup::Failure::Cancelled:
      return errors::Fail(ctx.Err());
    case curlsetup::Failure::TooLarge:
      return errors::Fail(errors::New(strfmt::Sprintf("reading log body: the log is larger than the limit of %s",
                                                      curlsetup::SizeText(opts.MaxBytes))));
    default: {
      std::string detail = r->Detail;
      if (r->Fail == curlsetup::Failure::Timeout) detail = "no complete answer within " + durationText(opts.Timeout);
      if (!parsed->RawQuery.empty())
        for (auto p = detail.find(parsed->RawQuery); p != std::string::npos; p = detail.find(parsed->RawQuery))
          detail.replace(p, parsed->RawQuery.size(), "REDACTED");
      auto ne = errors::Make<apiclient::NetworkError>("read", detail);
      // A failure once the answer began is a broken body, not a missed server.
      if (r->Status == 200 && r->GotHeaders) return errors::Fail(Errorf("reading log body: %w", ne));
      return errors::Fail(Errorf("fetching log: %w", ne));
    }
  }
  if (r->Status != 200) return errors::Fail(errors::New(strfmt::Sprintf("fetching log: HTTP %d", r->Status)));
  return std::move(r->Body);
}

}  // namespace draxl::client
