#pragma once
// Certificates made at test time: a test CA, a server certificate it signs for
// 127.0.0.1/localhost, and a self-signed one for the same names that nobody trusts.

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace pelira::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct CertifiedKey {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// Made once per process, on first use; aborts the test process when OpenSSL fails.
struct TestCertificates {
  CertifiedKey ca;
  CertifiedKey server;      // signed by ca
  CertifiedKey selfSigned;  // signed by itself
  std::string caFile;       // PEM of ca.cert, removed at exit
};
const TestCertificates& testCertificates();

}  // namespace pelira::testing
