/*
 * Shared command helpers. LongHelp captures the invocation's IO and the template by value and
 * renders the help only when it is read. ResolvePath puts one encoded organization segment into
 * each placeholder of a path template.
 */
#include "commands/cmdutil/cmdutil.h"

#include "pkg/client/resolve.h"
#include "pkg/cmd/invocation.h"
#include "pkg/heredoc/heredoc.h"

namespace draxl::commands::cmdutil {

cmd::HelpText LongHelp(cmd::Invocation& inv, std::string tpl) {
  return cmd::HelpText::Deferred(
      [io = inv.IO, tpl = std::move(tpl)] { return heredoc::New(io, {heredoc::WithNoWrap()}).Must(tpl); });
}

errors::Result<std::string> ResolvePath(const std::string& tmpl, const std::string& organization) {
  static const std::string placeholder = "{organization_name}";
  // A path without the placeholder is returned as is, even with no organization.
  if (tmpl.find(placeholder) == std::string::npos) return tmpl;
  if (organization.empty())
    return errors::Fail(errors::New(
        "organization is required but not set\n\nSet one with:\n  draxl profile set default_organization <name>\n"
        "Or use --organization <name> / -o <name>"));
  auto enc = client::EncodePathParam("organization_name", organization);
  if (!enc) return errors::Fail(enc.error());
  std::string out = tmpl;
  // The search resumes after the inserted text, so placeholder text inside it is never replaced
  // again.
  for (size_t p = out.find(placeholder); p != std::string::npos; p = out.find(placeholder, p + enc->size()))
    out.replace(p, placeholder.size(), *enc);
  return out;
}

}  // namespace draxl::commands::cmdutil
