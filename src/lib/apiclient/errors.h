// Error kinds of service traffic.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.h"

namespace draxl::apiclient {

// An HTTP status of 400 or more. Matches (Error::Is) any APIError with the
// same status, so ErrNotFound and ErrUnauthorized can be compared against.
class APIError final : public errors::Cause {
 public:
  APIError(int status, std::string message, std::vector<std::string> details = {})
      : StatusCode(status), Message(std::move(message)), Details(std::move(details)) {}
  std::string Text() const override;
  std::string TypeName() const override { return "*client.APIError"; }
  bool Matches(const errors::Cause& target) const override;

  int StatusCode;
  std::string Message;
  std::vector<std::string> Details;
  // The error response's status line and headers as received, for showing
  // the exchange; empty when the error did not come from a response.
  std::string StatusLine;
  std::vector<std::pair<std::string, std::string>> Header;
};

extern const errors::Error ErrNotFound;      // 404
extern const errors::Error ErrUnauthorized;  // 401

// The standard reason phrase of an HTTP status ("Not Found").
std::string StatusText(int status);

// A redirect (status 300 to 399) that was not followed: its Location was
// missing, unusable or one too many. The request did not reach its target.
class RedirectError final : public errors::Cause {
 public:
  // `location` as received; only its scheme, host and path are kept.
  RedirectError(int status, std::string_view location);
  // "302 Found: redirect to "https://h/p" not followed".
  std::string Text() const override;
  std::string TypeName() const override { return "*client.RedirectError"; }

  int StatusCode;
  std::string Location;
};

// A failure to reach the service (resolution, connection, TLS, transfer).
class NetworkError final : public errors::Cause {
 public:
  NetworkError(std::string op, std::string text) : Op(std::move(op)), Detail(std::move(text)) {}
  std::string Text() const override { return Op.empty() ? Detail : Op + ": " + Detail; }
  std::string TypeName() const override { return "*net.OpError"; }

  std::string Op;
  std::string Detail;
};

}  // namespace draxl::apiclient
