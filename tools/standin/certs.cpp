// A throw-away CA and a server certificate for 127.0.0.1 and localhost,
// made fresh at each start.
#include "tools/standin/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace draxl::standin {

namespace {

// Builds one extension from its config-style text, such as "critical,CA:TRUE". The context carries
// issuer and subject, which the key-identifier extensions need. The built extension is freed after
// adding, whether or not adding succeeded.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Version value 2 means X.509 v3. With no issuer, the certificate takes its own name and is signed
// with key; otherwise it takes issuer's name and is signed with issuerKey. Any failed extension or
// signature frees it and returns null.
X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509* c = X509_new();
  X509_set_version(c, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte random serial positive when read as a big-endian
  // integer.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Valid from an hour before now until seven days after, so a client whose clock is up to an hour
  // behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("draxl stand-in"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(iss));
  bool ok = true;
  ok = ok && addExt(c, iss, NID_subject_key_identifier, "hash");
  ok = ok && addExt(c, iss, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    ok = ok && addExt(c, iss, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExt(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExt(c, iss, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExt(c, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && addExt(c, iss, NID_ext_key_usage, "serverAuth");
    // These are the only names a client can connect by and still have the certificate match.
    ok = ok && addExt(c, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!ok || X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    X509_free(c);
    return nullptr;
  }
  return c;
}

}  // namespace

Certs::~Certs() {
  if (caCert) X509_free(caCert);
  if (caKey) EVP_PKEY_free(caKey);
  if (cert) X509_free(cert);
  if (key) EVP_PKEY_free(key);
}

// Keys come first, then the CA, then the server certificate signed by it. Any failure leaves out
// holding what was made so far, for Certs' destructor to free. caFile is written only once both
// certificates exist.
bool MakeCerts(Certs& out, const std::filesystem::path& caFile, std::string* error) {
  out.caKey = EVP_EC_gen("P-256");
  out.key = EVP_EC_gen("P-256");
  if (!out.caKey || !out.key) {
    if (error) *error = "cannot generate keys";
    return false;
  }
  out.caCert = makeCert(out.caKey, "draxl stand-in CA", nullptr, nullptr, true);
  if (out.caCert) out.cert = makeCert(out.key, "127.0.0.1", out.caCert, out.caKey, false);
  if (!out.caCert || !out.cert) {
    if (error) *error = "cannot make certificates";
    return false;
  }
  FILE* f = std::fopen(caFile.c_str(), "w");
  if (!f || PEM_write_X509(f, out.caCert) != 1) {
    if (f) std::fclose(f);
    if (error) *error = "cannot write " + caFile.string();
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace draxl::standin
