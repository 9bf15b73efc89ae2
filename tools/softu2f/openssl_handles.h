// OpenSSL objects as owned handles, and the software key's one answer to an
// OpenSSL failure (it is a test double: it stops rather than answer wrongly).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace softu2f {

[[noreturn]] inline void Die(const char* what) {
  std::fprintf(stderr, "softu2f: OpenSSL failure: %s\n", what);
  std::abort();
}

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

}  // namespace softu2f
