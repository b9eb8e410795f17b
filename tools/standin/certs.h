#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <string>

namespace draxl::standin {

struct Certs {
  EVP_PKEY* caKey = nullptr;
  X509* caCert = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Certs() = default;
  Certs(const Certs&) = delete;
  Certs& operator=(const Certs&) = delete;
  ~Certs();
};

// Makes a CA and a server certificate for 127.0.0.1 and localhost signed by
// it, and writes the CA certificate (PEM) to caFile.
bool MakeCerts(Certs& out, const std::filesystem::path& caFile, std::string* error);

}  // namespace draxl::standin
