// Measures the key agreement's scalar multiplication for 1,000 random scalars
// and 1,000 scalars of low Hamming weight (1 to 8 bits set), interleaved so
// that drifts of the machine hit both sets alike, and prints median, mean,
// 10th/90th percentile and worst time of each set. A multiplication whose
// time depends on the scalar shows as a gap between the two medians.
//
// usage: crypto_scalar_timing [count] [rounds]   (defaults 1000 and 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/p256_ecdh.h"

namespace {

using Scalar = std::vector<uint8_t>;

Scalar RandomScalar(std::mt19937_64& generator) {
  for (;;) {
    Scalar s(32);
    for (auto& b : s) b = uint8_t(generator());
    P256PublicKey unused;
    if (P256PublicKeyFromScalar(s.data(), &unused)) return s;
  }
}

Scalar LowWeightScalar(std::mt19937_64& generator) {
  Scalar s(32, 0);
  const int bits = 1 + int(generator() % 8);
  for (int i = 0; i < bits; ++i) {
    // Bits below 255 keep the value under the group order.
    const int bit = int(generator() % 255);
    s[31 - bit / 8] |= uint8_t(1 << (bit % 8));
  }
  return s;
}

struct Stats {
  double median, mean, p10, p90, worst;
};

Stats Summarise(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  const size_t n = times.size();
  return {times[n / 2], sum / double(n), times[n / 10], times[n * 9 / 10], times.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::mt19937_64 generator(20261213);
  std::vector<Scalar> randomScalars, lowScalars;
  for (int i = 0; i < count; ++i) {
    randomScalars.push_back(RandomScalar(generator));
    lowScalars.push_back(LowWeightScalar(generator));
  }
  // A fixed peer point: the public key of one more random scalar.
  P256PublicKey peer;
  if (!P256PublicKeyFromScalar(RandomScalar(generator).data(), &peer)) return 1;
  std::printf("scalar multiplications (ECDH with a fixed peer point), %d scalars per set, %d rounds\n",
              count, rounds);
  std::printf("%-22s %10s %10s %10s %10s %10s\n", "set (microseconds)", "median", "mean", "p10", "p90",
              "worst");
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> randomTimes, lowTimes;
    uint8_t z[32];
    unsigned sink = 0;
    for (int i = 0; i < count; ++i) {
      for (int which = 0; which < 2; ++which) {
        const Scalar& s = which == 0 ? randomScalars[size_t(i)] : lowScalars[size_t(i)];
        const auto start = std::chrono::steady_clock::now();
        const bool ok = P256EcdhSharedSecret(s.data(), peer, z);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) return 1;
        sink += z[0];
        (which == 0 ? randomTimes : lowTimes)
            .push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    }
    const Stats r = Summarise(randomTimes), l = Summarise(lowTimes);
    std::printf("round %d random         %10.1f %10.1f %10.1f %10.1f %10.1f\n", round + 1, r.median, r.mean,
                r.p10, r.p90, r.worst);
    std::printf("round %d low weight     %10.1f %10.1f %10.1f %10.1f %10.1f   (median gap %+.2f%%)\n",
                round + 1, l.median, l.mean, l.p10, l.p90, l.worst, 100.0 * (l.median - r.median) / r.median);
    if (sink == 0xffffffffu) std::printf(" ");
  }
  return 0;
}
