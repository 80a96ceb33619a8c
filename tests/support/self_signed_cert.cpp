// A throw-away certificate for HTTPS stubs: an EC key and a self-signed
// certificate for 127.0.0.1, so a client that checks its peer refuses it.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "support/stub_http_server.h"

namespace orvek::test {

namespace {

// Takes the OpenSSL free function as a template argument, so the deleter stores nothing and each
// handle is released even when require() throws halfway.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

}  // namespace

// Fills in every field before signing, because the signature covers them all; a field changed
// later would invalidate it.
TlsFiles write_self_signed_cert(const std::filesystem::path& dir) {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  Cert cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  require(X509_set_version(cert.get(), 2) == 1, "version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
  // Valid from an hour ago until a day from now, which tolerates small clock differences.
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr, "not after");
  require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  // The name belongs to the certificate and must not be freed here. Using it as issuer too makes
  // the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                     -1, -1, 0) == 1,
          "subject");
  require(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  Extension san(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
  // X509_add_ext adds a copy, so san still owns and frees its own.
  require(san != nullptr && X509_add_ext(cert.get(), san.get(), -1) == 1, "subject alternative name");
  // X509_sign returns the signature's size, not 1, hence the different comparison.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  TlsFiles files{dir / "stub-cert.pem", dir / "stub-key.pem"};
  Bio cert_out(BIO_new_file(files.cert.c_str(), "w"));
  require(cert_out != nullptr && PEM_write_bio_X509(cert_out.get(), cert.get()) == 1, "writing the certificate");
  Bio key_out(BIO_new_file(files.key.c_str(), "w"));
  // With no cipher given the key is written unencrypted, so loading it needs no passphrase.
  require(key_out != nullptr && PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                                         nullptr) == 1,
          "writing the key");
  return files;
}

}  // namespace orvek::test
