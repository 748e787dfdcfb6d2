#include "support/test_certificates.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace pelira::testing {

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

void check(int ok, const char* what) {
  if (ok <= 0) die(what);
}

std::unique_ptr<EVP_PKEY, PkeyFree> newKey() {
  // P-256 keys are made in microseconds; RSA would cost a noticeable pause per process.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) die("EVP_EC_gen");
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// issuer == nullptr makes a self-signed certificate.
CertifiedKey makeCert(const char* commonName, bool isCa, const CertifiedKey* issuer) {
  CertifiedKey out;
  out.key = newKey();
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  check(X509_set_version(cert, 2), "X509_set_version");

  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "BN_to_ASN1_INTEGER");
  BN_free(bn);

  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "X509_NAME_add_entry_by_txt");
  X509* issuerCert = issuer ? issuer->cert.get() : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)), "X509_set_issuer_name");
  check(X509_set_pubkey(cert, out.key.get()), "X509_set_pubkey");

  if (isCa) {
    addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  EVP_PKEY* signer = issuer ? issuer->key.get() : out.key.get();
  check(X509_sign(cert, signer, EVP_sha256()), "X509_sign");
  return out;
}

std::string writeCaFile(X509* ca) {
  std::string dir =
      (std::filesystem::temp_directory_path() / ("pelira-test-ca-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/ca.pem";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("fopen ca.pem");
  check(PEM_write_X509(f, ca), "PEM_write_X509");
  std::fclose(f);
  return path;
}

struct Holder {
  TestCertificates certs;
  pid_t owner = ::getpid();
  ~Holder() {
    // A forked child that exits normally must not take the parent's file with it.
    if (certs.caFile.empty() || ::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(certs.caFile).parent_path(), ec);
  }
};

}  // namespace

const TestCertificates& testCertificates() {
  static Holder holder;
  static std::once_flag once;
  std::call_once(once, [] {
    holder.certs.ca = makeCert("pelira test CA", true, nullptr);
    holder.certs.server = makeCert("127.0.0.1", false, &holder.certs.ca);
    holder.certs.selfSigned = makeCert("127.0.0.1", false, nullptr);
    holder.certs.caFile = writeCaFile(holder.certs.ca.cert.get());
  });
  return holder.certs;
}

}  // namespace pelira::testing
