/*
 * Creates a throwaway certificate authority and server certificates in memory with OpenSSL, using
 * P-256 keys and SHA-256 signatures. The constructor makes a self-signed root, and `issue()` then
 * signs a fresh key's certificate with the root's key and returns both as PEM text. Both fill in
 * an unsigned certificate first, add extensions next and sign last, because the signature covers
 * everything before it. OpenSSL failures are not thrown: they are put in `error_`, and `issue()`
 * returns an empty result.
 */
#include "tests/support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace qarvo::testing {
namespace {

// These deleters let `unique_ptr` release OpenSSL objects on every early return.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued OpenSSL error after `what`, or `what` alone when the queue is empty.
// The rest is cleared so that a later failure does not report a stale cause.
std::string openssl_error(const char* what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

KeyPtr make_p256_key() { return KeyPtr(EVP_EC_gen("P-256")); }

// The pointer refers to memory owned by the BIO, so the text is copied before the caller frees it.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// An empty string means failure, which callers check for.
std::string cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return bio_text(bio.get());
}

// No cipher or passphrase is passed, so the private key is written unencrypted.
std::string key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return bio_text(bio.get());
}

// A random positive serial, so certificates of one run never share one.
void set_random_serial(X509* cert) {
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit and the `| 1` rules out zero: 0 becomes 1, and all ones becomes
  // 0x7FFFFFFFFFFFFFFF.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), (serial >> 1) | 1);
}

// The context supplies the certificates from which "hash" and "keyid" values are computed, so the
// subject's public key must already be set. `X509_add_ext` stores a copy, which is why `ext` is
// freed whether or not it was added.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// An unsigned certificate for `key` named `common_name`; a null `issuer` means self-issued.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long not_before_s,
                         long not_after_s) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero, so 2 means X.509 version 3, the version that permits extensions.
  X509_set_version(cert.get(), 2);
  set_random_serial(cert.get());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Qarvo tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // Comes after the name entries are added, because the name is copied; a self-issued certificate
  // would otherwise get an empty issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  KeyPtr key;
  CertPtr cert;
};

TestCertificateAuthority::TestCertificateAuthority(std::string common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = make_p256_key();
  if (!keys_->key) {
    error_ = openssl_error("cannot generate the authority key");
    return;
  }
  constexpr long day = 24 * 60 * 60;
  // Starting a day in the past tolerates clocks that run somewhat behind.
  keys_->cert = make_certificate(keys_->key.get(), common_name, nullptr, -day, 30 * day);
  X509* cert = keys_->cert.get();
  // Verifiers accept an issuer only with CA:TRUE and the right to sign certificates. The subject
  // key identifier is needed later, when `issue()` refers to it from each server certificate.
  if (!cert || !add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(cert, cert, NID_subject_key_identifier, "hash") ||
      X509_sign(cert, keys_->key.get(), EVP_sha256()) == 0) {
    error_ = openssl_error("cannot make the authority certificate");
    return;
  }
  certificate_pem_ = cert_pem(cert);
  if (certificate_pem_.empty()) error_ = openssl_error("cannot write the authority certificate");
}

// Defaulted here, where `Keys` is complete, because destroying the owned `Keys` needs its full
// definition.
TestCertificateAuthority::~TestCertificateAuthority() = default;
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;

CertifiedKey TestCertificateAuthority::issue(const LeafOptions& options) {
  if (!ok()) return {};
  KeyPtr key = make_p256_key();
  if (!key) {
    error_ = openssl_error("cannot generate a server key");
    return {};
  }
  constexpr long day = 24 * 60 * 60;
  // An expired certificate was valid from three days ago until one day ago. The root is still
  // valid, so it is the server certificate's own dates that fail.
  long from = options.expired ? -3 * day : -day;
  long to = options.expired ? -day : 30 * day;
  std::string common_name = options.dns_names.empty() ? std::string("127.0.0.1") : options.dns_names.front();
  CertPtr cert = make_certificate(key.get(), common_name, keys_->cert.get(), from, to);
  std::string names;
  for (const auto& dns : options.dns_names) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ip_addresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
  X509* c = cert.get();
  X509* ca = keys_->cert.get();
  // The root is passed as issuer so that "keyid:always" picks up its key identifier; that form
  // fails if the issuer has none. `X509_sign` returns the signature's size, so zero means failure.
  if (!c || !add_extension(c, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(c, ca, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(c, ca, NID_ext_key_usage, "serverAuth") ||
      !add_extension(c, ca, NID_subject_key_identifier, "hash") ||
      !add_extension(c, ca, NID_authority_key_identifier, "keyid:always") ||
      (!names.empty() && !add_extension(c, ca, NID_subject_alt_name, names)) ||
      X509_sign(c, keys_->key.get(), EVP_sha256()) == 0) {
    error_ = openssl_error("cannot make a server certificate");
    return {};
  }
  CertifiedKey out{cert_pem(c), key_pem(key.get())};
  if (out.certificate_pem.empty() || out.private_key_pem.empty()) {
    error_ = openssl_error("cannot write a server certificate");
    return {};
  }
  return out;
}

}  // namespace qarvo::testing
