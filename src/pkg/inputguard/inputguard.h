// The check every user-supplied positional argument and path-parameter
// value passes, and the redaction of identifying path segments.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace draxl::inputguard {

// A rejected input. Its text shows at most the first 80 bytes of the value.
class InvalidInputError final : public errors::Cause {
 public:
  InvalidInputError(std::string value, std::string reason) : Value(std::move(value)), Reason(std::move(reason)) {}
  std::string Text() const override;
  std::string TypeName() const override { return "*inputguard.InvalidInputError"; }

  std::string Value;
  std::string Reason;
};

// Fails with InvalidInputError for text that is not valid UTF-8 or holds a
// control character of the Latin-1 range (U+0000-U+001F, U+007F-U+009F).
errors::Status Validate(std::string_view value);

// Fails with InvalidInputError unless `path` (the path part of a request,
// optionally followed by a query) is free of dot segments ("." or "..",
// also percent-encoded) and, when `strict` is set, of encoded "/" or "\"
// and of raw backslashes: such paths can be classified as one resource and
// land on another once normalised by a client or server.
errors::Status ValidateRequestPath(std::string_view path, bool strict);

// The path with organization, workspace, object and registry names
// replaced by "<redacted>".
std::string RedactPath(std::string_view path);

}  // namespace draxl::inputguard
