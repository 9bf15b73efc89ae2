// SHA-256 and SHA-1 block compression on the x86 SHA instructions. Selected at
// run time by sha_dispatch.cpp only when the CPU reports SHA and SSE4.1.
#include "crypto/sha_backend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define KEYCRYPTO_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace keycrypto {
namespace {

// Four SHA-256 rounds with message words `msg` (W[t..t+3]) and constants at `k`.
KEYCRYPTO_SHA_TARGET inline void Sha256Rounds4(__m128i* abef, __m128i* cdgh, __m128i msg, const uint32_t* k) {
  __m128i wk = _mm_add_epi32(msg, _mm_load_si128(reinterpret_cast<const __m128i*>(k)));
  *cdgh = _mm_sha256rnds2_epu32(*cdgh, *abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  *abef = _mm_sha256rnds2_epu32(*abef, *cdgh, wk);
}

// W[t..t+3] from the four previous message vectors (oldest first).
KEYCRYPTO_SHA_TARGET inline __m128i Sha256NextMessage(__m128i m4, __m128i m3, __m128i m2, __m128i m1) {
  __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(m4, m3), _mm_alignr_epi8(m1, m2, 4));
  return _mm_sha256msg2_epu32(x, m1);
}

// Five groups of four SHA-1 rounds with round function F. `m` holds the last
// four message vectors (m[i & 3] is W for group i); `e` carries the E input of
// the next group, `abcd` the working state.
template <int F>
KEYCRYPTO_SHA_TARGET inline void Sha1Rounds20(__m128i* abcd, __m128i* e, __m128i m[4], int group0,
                                              __m128i* lastAbcd) {
  for (int g = group0; g < group0 + 5; ++g) {
    const __m128i before = *abcd;
    *abcd = _mm_sha1rnds4_epu32(*abcd, *e, F);
    *lastAbcd = before;
    if (g < 19) {
      const int next = g + 1;
      if (next >= 4) {
        m[next & 3] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[next & 3], m[(next + 1) & 3]), m[(next + 2) & 3]),
            m[(next + 3) & 3]);
      }
      *e = _mm_sha1nexte_epu32(before, m[next & 3]);
    }
  }
}

}  // namespace

KEYCRYPTO_SHA_TARGET void Sha256BlocksShaExt(uint32_t state[8], const uint8_t* data, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);              // C D A B
  cdgh = _mm_shuffle_epi32(cdgh, 0x1B);            // E F G H
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);    // A B E F
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);         // C D G H

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
    Sha256Rounds4(&abef, &cdgh, m0, kSha256RoundConstants + 0);
    Sha256Rounds4(&abef, &cdgh, m1, kSha256RoundConstants + 4);
    Sha256Rounds4(&abef, &cdgh, m2, kSha256RoundConstants + 8);
    Sha256Rounds4(&abef, &cdgh, m3, kSha256RoundConstants + 12);
    for (int group = 4; group < 16; group += 4) {
      m0 = Sha256NextMessage(m0, m1, m2, m3);
      Sha256Rounds4(&abef, &cdgh, m0, kSha256RoundConstants + 4 * group);
      m1 = Sha256NextMessage(m1, m2, m3, m0);
      Sha256Rounds4(&abef, &cdgh, m1, kSha256RoundConstants + 4 * group + 4);
      m2 = Sha256NextMessage(m2, m3, m0, m1);
      Sha256Rounds4(&abef, &cdgh, m2, kSha256RoundConstants + 4 * group + 8);
      m3 = Sha256NextMessage(m3, m0, m1, m2);
      Sha256Rounds4(&abef, &cdgh, m3, kSha256RoundConstants + 4 * group + 12);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  tmp = _mm_shuffle_epi32(abef, 0x1B);         // F E B A
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);        // D C H G
  abef = _mm_blend_epi16(tmp, cdgh, 0xF0);     // D C B A
  cdgh = _mm_alignr_epi8(cdgh, tmp, 8);        // H G F E
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abef);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), cdgh);
}

KEYCRYPTO_SHA_TARGET void Sha1BlocksShaExt(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    __m128i m[4];
    for (int i = 0; i < 4; ++i) m[i] = _mm_shuffle_epi8(_mm_loadu_si128(in + i), byteSwap);
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i last = abcd;
    Sha1Rounds20<0>(&abcd, &e, m, 0, &last);
    Sha1Rounds20<1>(&abcd, &e, m, 5, &last);
    Sha1Rounds20<2>(&abcd, &e, m, 10, &last);
    Sha1Rounds20<3>(&abcd, &e, m, 15, &last);
    e0 = _mm_sha1nexte_epu32(last, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace keycrypto
#endif
