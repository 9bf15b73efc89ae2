// Our signature check and hashes against OpenSSL's in one run. After the
// usual table, prints ours/OpenSSL ratios: time for verification (lower is
// better), throughput for the hashes (higher is better).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "crypto/der_signature.h"
#include "crypto/p256.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha_backend.h"

namespace {

// One key, digest and DER signature, made by OpenSSL, shared by both sides.
struct Fixture {
  EC_KEY* key = nullptr;
  EVP_PKEY* pkey = nullptr;
  uint8_t publicKey[65];
  uint8_t digest[32];
  std::vector<uint8_t> der;

  Fixture() {
    key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(key);
    EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                       publicKey, sizeof(publicKey), nullptr);
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 3);
    unsigned char buffer[80];
    unsigned int length = sizeof(buffer);
    ECDSA_sign(0, digest, 32, buffer, &length, key);
    der.assign(buffer, buffer + length);
    pkey = EVP_PKEY_new();
    EC_KEY_up_ref(key);
    EVP_PKEY_assign_EC_KEY(pkey, key);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// As a U2F answer is checked: decode the DER signature, take the key's
// coordinates, validate the point, verify.
void BM_Verify_Ours(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    P256Int r, s;
    int ok = DecodeDerSignature(f.der.data(), static_cast<int32_t>(f.der.size()), &r, &s);
    const P256Int x = BytesToP256Int(f.publicKey + 1);
    const P256Int y = BytesToP256Int(f.publicKey + 33);
    ok &= P256IsValidPoint(x, y);
    ok &= P256EcdsaVerify(x, y, BytesToP256Int(f.digest), r, s);
    if (ok != 1) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}

// OpenSSL's DER signature verification with a key object made beforehand
// (its point was validated when it was set).
void BM_Verify_OpenSSL(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    const int ok = ECDSA_verify(0, f.digest, 32, f.der.data(), static_cast<int>(f.der.size()), f.key);
    if (ok != 1) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}

// The same through OpenSSL's high-level interface, for reference.
void BM_Verify_OpenSSL_EVP(benchmark::State& state) {
  Fixture& f = Shared();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  for (auto _ : state) {
    const int ok = EVP_PKEY_verify(ctx, f.der.data(), f.der.size(), f.digest, 32);
    if (ok != 1) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_CTX_free(ctx);
}

std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> data(1 << 20, 0x5a);
  return data;
}

void BM_Sha256_Ours(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  uint8_t out[32];
  for (auto _ : state) {
    Sha256Hash(Data().data(), length, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * length);
}

void BM_Sha1_Ours(benchmark::State& state) {
  const uint32_t length = static_cast<uint32_t>(state.range(0));
  Sha1 context;
  for (auto _ : state) {
    context.Reset();
    context.Update(Data().data(), length);
    context.Final();
    benchmark::DoNotOptimize(context.digest);
  }
  state.SetBytesProcessed(state.iterations() * length);
}

void EvpDigestLoop(benchmark::State& state, const char* name) {
  const size_t length = static_cast<size_t>(state.range(0));
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLength = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, Data().data(), length);
    EVP_DigestFinal_ex(ctx, out, &outLength);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void BM_Sha256_OpenSSL(benchmark::State& state) { EvpDigestLoop(state, "SHA256"); }
void BM_Sha1_OpenSSL(benchmark::State& state) { EvpDigestLoop(state, "SHA1"); }

BENCHMARK(BM_Verify_Ours);
BENCHMARK(BM_Verify_OpenSSL);
BENCHMARK(BM_Verify_OpenSSL_EVP);
BENCHMARK(BM_Sha256_Ours)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha256_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_Ours)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 20);

// Remembers the CPU time per iteration of every repetition of each benchmark
// while printing as usual; ratios use the median repetition. (CPU time, since
// the build machines are shared and wall time includes other work.)
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        samples_[run.run_name.str()].push_back(run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nRatios ours / OpenSSL%s:\n",
                keycrypto::UsingShaExtensions() ? " (hashes on the SHA instructions)" : " (portable hashes)");
    Ratio("P256 verify time (DER + point check + verify) vs ECDSA_verify", "BM_Verify_Ours",
          "BM_Verify_OpenSSL", false);
    Ratio("P256 verify time vs EVP_PKEY_verify", "BM_Verify_Ours", "BM_Verify_OpenSSL_EVP", false);
    for (const char* size : {"64", "1024", "1048576"}) {
      Ratio((std::string("SHA-256 throughput, ") + size + " bytes").c_str(),
            std::string("BM_Sha256_Ours/") + size, std::string("BM_Sha256_OpenSSL/") + size, true);
    }
    for (const char* size : {"64", "1024", "1048576"}) {
      Ratio((std::string("SHA-1 throughput, ") + size + " bytes").c_str(), std::string("BM_Sha1_Ours/") + size,
            std::string("BM_Sha1_OpenSSL/") + size, true);
    }
  }

 private:
  double Median(const std::string& name) const {
    const auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty()) return 0;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  void Ratio(const char* label, const std::string& ours, const std::string& peer, bool throughput) const {
    const double a = Median(ours), b = Median(peer);
    if (a <= 0 || b <= 0) return;
    const double ratio = throughput ? b / a : a / b;
    std::printf("  %-66s %6.3f\n", label, ratio);
  }

  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace

int main(int argc, char** argv) {
  // Unless told otherwise: several repetitions, interleaved in random order so
  // that load from other processes falls on both sides alike.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  argc = count;
  argv = args.data();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
