#include "tools/softu2f/tests/softkey_fixture.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace softu2f_test {

bool ParseRegistration(const Bytes& answer, Registration* out) {
  if (answer.size() < 67 || answer[0] != 0x05 || answer[1] != 0x04) return false;
  out->userKey.assign(answer.begin() + 1, answer.begin() + 66);
  const size_t handleLength = answer[66];
  const size_t certStart = 67 + handleLength;
  if (answer.size() < certStart + 4 || answer[certStart] != 0x30 || answer[certStart + 1] != 0x82) {
    return false;
  }
  const size_t certLength = 4 + ((static_cast<size_t>(answer[certStart + 2]) << 8) | answer[certStart + 3]);
  if (answer.size() <= certStart + certLength) return false;
  out->keyHandle.assign(answer.begin() + 67, answer.begin() + static_cast<std::ptrdiff_t>(certStart));
  out->certificate.assign(answer.begin() + static_cast<std::ptrdiff_t>(certStart),
                          answer.begin() + static_cast<std::ptrdiff_t>(certStart + certLength));
  out->signature.assign(answer.begin() + static_cast<std::ptrdiff_t>(certStart + certLength),
                        answer.end());
  return true;
}

namespace {

bool VerifyWithKey(EVP_PKEY* key, const Bytes& message, const Bytes& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

bool VerifyWithPoint(const Bytes& point, const Bytes& message, const Bytes& signature) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  const bool made = params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
                    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  const bool ok = made && VerifyWithKey(key, message, signature);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  return ok;
}

bool VerifyWithCertificate(const Bytes& certificate, const Bytes& message, const Bytes& signature,
                           bool* selfSigned) {
  const unsigned char* p = certificate.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (cert == nullptr) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert);
  *selfSigned = key != nullptr && X509_verify(cert, key) == 1;
  const bool ok = key != nullptr && p == certificate.data() + certificate.size() &&
                  VerifyWithKey(key, message, signature);
  X509_free(cert);
  return ok;
}

Bytes RandomParam() {
  Bytes out(32);
  RAND_bytes(out.data(), 32);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Registration SoftKeyTest::RegisterNew(const Bytes& application) {
  Registration registration;
  EXPECT_TRUE(control_->Touch());
  const Bytes answer = link_->Transact(channel_, ExtendedApdu(0x01, 0x03, Concat({RandomParam(), application})));
  EXPECT_EQ(StatusOf(answer), 0x9000);
  EXPECT_TRUE(ParseRegistration(DataOf(answer), &registration));
  return registration;
}

Bytes SoftKeyTest::Authenticate(uint8_t control, const Bytes& challenge, const Bytes& application,
                                const Bytes& keyHandle) {
  return link_->Transact(
      channel_, ExtendedApdu(0x02, control,
                             Concat({challenge, application,
                                     Bytes{static_cast<uint8_t>(keyHandle.size())}, keyHandle})));
}

}  // namespace softu2f_test
