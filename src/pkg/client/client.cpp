#include "pkg/client/client.h"

namespace draxl::client {

errors::Result<std::shared_ptr<Client>> New(const context::Context&, std::string address, std::string token,
                                            std::map<std::string, std::string> headers) {
  auto c = std::make_shared<Client>();
  c->address_ = std::move(address);
  c->token_ = std::move(token);
  c->headers_ = std::move(headers);
  return c;
}

}  // namespace draxl::client
