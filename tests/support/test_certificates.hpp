#pragma once

// Certificates made at test time, so no private key ever lives in the repository.
// Every key is an EC P-256 key; keys stay in memory as PEM text.

#include <memory>
#include <string>
#include <vector>

namespace qarvo::testing {

// A certificate with its private key, both PEM.
struct CertifiedKey {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct LeafOptions {
  std::vector<std::string> dns_names{"localhost"};
  std::vector<std::string> ip_addresses{"127.0.0.1"};
  // A certificate whose validity ended yesterday.
  bool expired = false;
};

// A throw-away certificate authority. `ok()` is false when OpenSSL refused to make it,
// and `error()` then says why.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string common_name = "Qarvo Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
  TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate signed by this authority. On failure both PEM texts are empty
  // and `error()` holds the reason.
  CertifiedKey issue(const LeafOptions& options = {});

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
  std::string error_;
};

}  // namespace qarvo::testing
