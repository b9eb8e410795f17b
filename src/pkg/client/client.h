// The API client every command talks to the service through.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/apiclient/errors.h"
#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::client {

using apiclient::APIError;
using apiclient::ErrNotFound;
using apiclient::ErrUnauthorized;

class Client {
 public:
  const std::string& Address() const { return address_; }
  const std::map<std::string, std::string>& Headers() const { return headers_; }

 private:
  friend errors::Result<std::shared_ptr<Client>> New(const context::Context&, std::string, std::string,
                                                     std::map<std::string, std::string>);
  std::string address_;
  std::string token_;
  std::map<std::string, std::string> headers_;
};

// A client for the service at `address` (an absolute URL) with the token
// and default headers.
errors::Result<std::shared_ptr<Client>> New(const context::Context& ctx, std::string address, std::string token,
                                            std::map<std::string, std::string> headers);

}  // namespace draxl::client
