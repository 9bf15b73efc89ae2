// The PIN/UV protocols and the hmac-secret steps against a table whose values
// were computed step by step by an independent implementation
// (make_pin_protocol_table.py), plus the key's side and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "key/ctap_pin_protocol.h"

namespace {

using ctap::CoseAgreementKey;
using ctap::HmacSecretInput;
using ctap::PinUvProtocol;
using ctap::PinUvSharedSecret;
using Bytes = std::vector<uint8_t>;

Bytes FromHex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out.push_back(uint8_t(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

struct Case {
  int protocol;
  const char* keyScalar;
  const char* keyX;
  const char* keyY;
  const char* platformScalar;
  const char* platformX;
  const char* platformY;
  const char* z;
  const char* hmacKey;
  const char* aesKey;
  const char* salt;
  const char* iv;
  const char* saltEnc;
  const char* saltAuth;
  const char* output;
  const char* secret;
};

const Case kCases[] = {
    {1,
     "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718",  // keyScalar
     "945bafbfe49bbffe5c33d49cd083da75ce805aaf1f2a82cfb010e0968163582a",  // keyX
     "40f7f692a325069e22cc0fe04c0e68322f4459e45106d54325ee23b8c66bd184",  // keyY
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",  // platformScalar
     "d8cd12ea5c67f2f8a00c1124893edcfa6754c4d6cede6be13bdf2295c810a97f",  // platformX
     "a5a89d2d2a360c0ca9a4d6c7c9ed4b28d3e199d6627f2e696d689c310a5b0f48",  // platformY
     "e659ffde77b4cdbf376d8b2bf8d91504c836fefa66570a2245f7ee73a8e93156",  // z
     "e4828617169993e6c2c6205f3394507aa2a781f860107908f63a056e67f9e577",  // hmacKey
     "e4828617169993e6c2c6205f3394507aa2a781f860107908f63a056e67f9e577",  // aesKey
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",  // salt
     "00000000000000000000000000000000",  // iv
     "c6b9f5d7cbfbcf5af22e17c50044a2af3f2ab6916d61b8e673648599f5ae54ed",  // saltEnc
     "6c540f62058b65b29f29c768316020ed",  // saltAuth
     "654f601b036d3597dece832fb0f30a028ac7898831c516b7dac92b7e7dc509e6",  // output
     "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283",  // secret
    },
    {2,
     "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718",  // keyScalar
     "945bafbfe49bbffe5c33d49cd083da75ce805aaf1f2a82cfb010e0968163582a",  // keyX
     "40f7f692a325069e22cc0fe04c0e68322f4459e45106d54325ee23b8c66bd184",  // keyY
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",  // platformScalar
     "d8cd12ea5c67f2f8a00c1124893edcfa6754c4d6cede6be13bdf2295c810a97f",  // platformX
     "a5a89d2d2a360c0ca9a4d6c7c9ed4b28d3e199d6627f2e696d689c310a5b0f48",  // platformY
     "e659ffde77b4cdbf376d8b2bf8d91504c836fefa66570a2245f7ee73a8e93156",  // z
     "87b024a0acedba33e631e1b26fb3329f7d8e65f7f179696231d7493720763a49",  // hmacKey
     "1a709dd51a4856dc5512445b2a7cebff5c7f3dff735cd6cd9a04b56bfca75104",  // aesKey
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",  // salt
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",  // iv
     "a0a1a2a3a4a5a6a7a8a9aaabacadaeafa29b346f21834add1fd26b7c8658a67c771f1f15e06a408bfc312fa318ead3d1",  // saltEnc
     "2611e0092252383ff45d01718e84b2bf7f45979252c6faf84dd2df03cb27aa90",  // saltAuth
     "afaeadacabaaa9a8a7a6a5a4a3a2a1a0696bf2f3ebbeaee033c49b8d8688d160f06d1fe74e8887a1893b10ece7f41881",  // output
     "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283",  // secret
    },
    {1,
     "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",  // keyScalar
     "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",  // keyX
     "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",  // keyY
     "0000000000000000000000000000000000000000000000000000000000000001",  // platformScalar
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",  // platformX
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",  // platformY
     "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",  // z
     "10985c901b9bc6c098258f3ae43e4f3f129066efd8335271ec7e07c89bda39c9",  // hmacKey
     "10985c901b9bc6c098258f3ae43e4f3f129066efd8335271ec7e07c89bda39c9",  // aesKey
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // salt
     "00000000000000000000000000000000",  // iv
     "aa1740852781e0193b2b5e05b0d41da4b8ac11b76caee9eeac187f61cb2d1794",  // saltEnc
     "7a71cda5b1efd778b62fc756fda5d2ca",  // saltAuth
     "280f729913f47810f113d71a768d3dfed53a81034a7a7e617d45bf9946ee2a96",  // output
     "0000000000000000000000000000000000000000000000000000000000000000",  // secret
    },
    {2,
     "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",  // keyScalar
     "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",  // keyX
     "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299",  // keyY
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",  // platformScalar
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",  // platformX
     "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a",  // platformY
     "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6",  // z
     "12722d12bbd2bbb3927406b3ab4d413a519e15da59951ecbc780c64d46a72fcd",  // hmacKey
     "739c7a2407d81f53346ae2107369e83a57c4080806001967bae4e026c3a8ceb9",  // aesKey
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // salt
     "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a",  // iv
     "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a7fddd337e499370a194a5e03cc8b00b660617ed12b4599ed20b0ff4e05a3e021",  // saltEnc
     "b223c69cb73397e003191e548ba63cea5ec1e0e582601e0ac367da04445ba43d",  // saltAuth
     "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5add221adeffa47874eebad4ef24203059f2549e6c736084363d7be26133daa000",  // output
     "1111111111111111111111111111111111111111111111111111111111111111",  // secret
    },
};

CoseAgreementKey KeyOf(const char* x, const char* y) {
  CoseAgreementKey key;
  const Bytes bx = FromHex(x), by = FromHex(y);
  std::memcpy(key.point.x, bx.data(), 32);
  std::memcpy(key.point.y, by.data(), 32);
  return key;
}

Bytes Of(const uint8_t* data, size_t length) { return Bytes(data, data + length); }

TEST(PinUvProtocol, TableOfSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("protocol " + std::to_string(c.protocol) + ", platform scalar " + c.platformScalar);
    const PinUvProtocol protocol = PinUvProtocol(c.protocol);
    const Bytes platformScalar = FromHex(c.platformScalar);
    const Bytes iv = FromHex(c.iv);
    const Bytes salt = FromHex(c.salt);
    HmacSecretInput input;
    PinUvSharedSecret secret;
    ASSERT_TRUE(ctap::MakeHmacSecretInput(protocol, KeyOf(c.keyX, c.keyY), salt.data(),
                                          platformScalar.data(), iv.data(), &input, &secret));
    EXPECT_EQ(Of(input.keyAgreement.point.x, 32), FromHex(c.platformX));
    EXPECT_EQ(Of(input.keyAgreement.point.y, 32), FromHex(c.platformY));
    EXPECT_EQ(Of(secret.hmacKey(), 32), FromHex(c.hmacKey));
    EXPECT_EQ(Of(secret.aesKey(), 32), FromHex(c.aesKey));
    EXPECT_EQ(input.saltEnc, FromHex(c.saltEnc));
    EXPECT_EQ(input.saltAuth, FromHex(c.saltAuth));
    EXPECT_EQ(input.protocol, protocol);
    EXPECT_EQ(input.sendProtocol(), c.protocol == 2);

    const Bytes output = FromHex(c.output);
    uint8_t opened[32];
    ASSERT_TRUE(ctap::OpenHmacSecretOutput(secret, output.data(), output.size(), opened));
    EXPECT_EQ(Of(opened, 32), FromHex(c.secret));

    // The key's side reaches the same keys from its scalar and our point.
    const Bytes keyScalar = FromHex(c.keyScalar);
    P256EcdhKeyPair keyPair;
    ASSERT_TRUE(keyPair.Generate(keyScalar.data()));
    EXPECT_EQ(Of(keyPair.publicKey().x, 32), FromHex(c.keyX));
    PinUvSharedSecret keySide;
    ASSERT_TRUE(ctap::Decapsulate(protocol, keyPair, input.keyAgreement, &keySide));
    EXPECT_EQ(Of(keySide.hmacKey(), 32), FromHex(c.hmacKey));
    EXPECT_TRUE(keySide.Verify(input.saltEnc.data(), input.saltEnc.size(), input.saltAuth.data(),
                               input.saltAuth.size()));
    SecretBytes decryptedSalt;
    ASSERT_TRUE(keySide.Decrypt(input.saltEnc.data(), input.saltEnc.size(), &decryptedSalt));
    EXPECT_EQ(Of(decryptedSalt.data(), decryptedSalt.size()), salt);
  }
}

// What each protocol refuses: wrong output and tag lengths, a changed tag, a
// key agreement point off the curve, and scalars outside [1, n-1].
TEST(PinUvProtocol, Refusals) {
  const Case& c1 = kCases[0];
  const Case& c2 = kCases[1];
  for (const Case* c : {&c1, &c2}) {
    SCOPED_TRACE("protocol " + std::to_string(c->protocol));
    const PinUvProtocol protocol = PinUvProtocol(c->protocol);
    const Bytes scalar = FromHex(c->platformScalar), iv = FromHex(c->iv), salt = FromHex(c->salt);
    HmacSecretInput input;
    PinUvSharedSecret secret;
    ASSERT_TRUE(ctap::MakeHmacSecretInput(protocol, KeyOf(c->keyX, c->keyY), salt.data(), scalar.data(),
                                          iv.data(), &input, &secret));
    Bytes output = FromHex(c->output);
    uint8_t opened[32];
    // 32 bytes for protocol 1, 48 for protocol 2, nothing else.
    for (size_t length : {size_t(0), size_t(16), size_t(31), size_t(33), output.size() + 16}) {
      Bytes wrong(length, 0x42);
      EXPECT_FALSE(ctap::OpenHmacSecretOutput(secret, wrong.data(), wrong.size(), opened)) << length;
    }
    const Bytes other = FromHex(c->protocol == 1 ? c2.output : c1.output);
    EXPECT_FALSE(ctap::OpenHmacSecretOutput(secret, other.data(), other.size(), opened));

    Bytes tag = input.saltAuth;
    EXPECT_TRUE(secret.Verify(input.saltEnc.data(), input.saltEnc.size(), tag.data(), tag.size()));
    tag.back() ^= 1;
    EXPECT_FALSE(secret.Verify(input.saltEnc.data(), input.saltEnc.size(), tag.data(), tag.size()));
    tag.back() ^= 1;
    // A truncated or padded tag is never the protocol's tag.
    EXPECT_FALSE(secret.Verify(input.saltEnc.data(), input.saltEnc.size(), tag.data(), tag.size() - 1));
    const Bytes full = secret.Authenticate(input.saltEnc.data(), input.saltEnc.size());
    EXPECT_EQ(full.size(), c->protocol == 1 ? 16u : 32u);

    SecretBytes out;
    EXPECT_FALSE(secret.Encrypt(salt.data(), 31, iv.data(), &out));
    EXPECT_FALSE(secret.Decrypt(output.data(), output.size() - 1, &out));

    // A key agreement point moved off the curve is refused before use.
    CoseAgreementKey offCurve = KeyOf(c->keyX, c->keyY);
    offCurve.point.y[31] ^= 1;
    HmacSecretInput refused;
    PinUvSharedSecret unused;
    EXPECT_FALSE(ctap::MakeHmacSecretInput(protocol, offCurve, salt.data(), scalar.data(), iv.data(),
                                           &refused, &unused));
    EXPECT_FALSE(ctap::MakeHmacSecretInput(protocol, offCurve, salt.data(), &refused, &unused));
    EXPECT_FALSE(unused.ready());
  }
  // Only protocols 1 and 2 exist.
  {
    const Case& c = kCases[0];
    const Bytes scalar = FromHex(c.platformScalar), iv = FromHex(c.iv), salt = FromHex(c.salt);
    HmacSecretInput input;
    PinUvSharedSecret secret;
    EXPECT_FALSE(ctap::MakeHmacSecretInput(PinUvProtocol(3), KeyOf(c.keyX, c.keyY), salt.data(),
                                           scalar.data(), iv.data(), &input, &secret));
    EXPECT_FALSE(ctap::MakeHmacSecretInput(PinUvProtocol(0), KeyOf(c.keyX, c.keyY), salt.data(), &input,
                                           &secret));
    EXPECT_FALSE(secret.ready());
  }
  const Bytes zero(32, 0);
  const Bytes order = FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  P256EcdhKeyPair pair;
  EXPECT_FALSE(pair.Generate(zero.data()));
  EXPECT_FALSE(pair.Generate(order.data()));
  EXPECT_FALSE(pair.ready());
}

// pinUvAuthParam = authenticate(token, clientDataHash): the token is the key
// (a 32-byte token with protocol 2, a 16-byte one with protocol 1 here).
TEST(PinUvProtocol, AuthenticateWithAToken) {
  const Bytes token32 = FromHex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
  const Bytes token16 = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes clientDataHash = FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes two = ctap::Authenticate(PinUvProtocol::kTwo, token32.data(), token32.size(),
                                       clientDataHash.data(), clientDataHash.size());
  EXPECT_EQ(two, FromHex("e06567594efd014c59149b4cae2b95b10249c8f50cacd68abd8371bbe0879a95"));
  const Bytes one = ctap::Authenticate(PinUvProtocol::kOne, token16.data(), token16.size(),
                                       clientDataHash.data(), clientDataHash.size());
  EXPECT_EQ(one, FromHex("553788de941c568d1349d96123832646"));
  EXPECT_TRUE(ctap::VerifyAuthentication(PinUvProtocol::kOne, token16.data(), token16.size(),
                                         clientDataHash.data(), clientDataHash.size(), one.data(), one.size()));
  // Protocol 2 never takes protocol 1's truncated value.
  EXPECT_FALSE(ctap::VerifyAuthentication(PinUvProtocol::kTwo, token32.data(), token32.size(),
                                          clientDataHash.data(), clientDataHash.size(), two.data(), 16));
  PinUvSharedSecret underived;
  EXPECT_TRUE(underived.Authenticate(clientDataHash.data(), clientDataHash.size()).empty());
}

// With the platform's random source: two exchanges never share a platform
// key, and the key's side still reaches the same secret.
TEST(PinUvProtocol, FreshPlatformKeyPerExchange) {
  for (PinUvProtocol protocol : {PinUvProtocol::kOne, PinUvProtocol::kTwo}) {
    const Bytes keyScalar = FromHex(kCases[0].keyScalar);
    P256EcdhKeyPair keyPair;
    ASSERT_TRUE(keyPair.Generate(keyScalar.data()));
    CoseAgreementKey keyAgreement{keyPair.publicKey()};
    const Bytes salt = FromHex(kCases[0].salt);
    HmacSecretInput first, second;
    PinUvSharedSecret firstSecret, secondSecret;
    ASSERT_TRUE(ctap::MakeHmacSecretInput(protocol, keyAgreement, salt.data(), &first, &firstSecret));
    ASSERT_TRUE(ctap::MakeHmacSecretInput(protocol, keyAgreement, salt.data(), &second, &secondSecret));
    EXPECT_NE(Of(first.keyAgreement.point.x, 32), Of(second.keyAgreement.point.x, 32));
    EXPECT_NE(first.saltEnc, second.saltEnc);
    PinUvSharedSecret keySide;
    ASSERT_TRUE(ctap::Decapsulate(protocol, keyPair, second.keyAgreement, &keySide));
    EXPECT_EQ(Of(keySide.aesKey(), 32), Of(secondSecret.aesKey(), 32));
    // The key answers with the secret encrypted under the same exchange.
    const uint8_t hmacOutput[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    SecretBytes answer;
    ASSERT_TRUE(keySide.Encrypt(hmacOutput, sizeof(hmacOutput), &answer));
    uint8_t opened[32];
    ASSERT_TRUE(ctap::OpenHmacSecretOutput(secondSecret, answer.data(), answer.size(), opened));
    EXPECT_EQ(Of(opened, 32), Of(hmacOutput, 32));
    EXPECT_FALSE(ctap::OpenHmacSecretOutput(firstSecret, answer.data(), answer.size(), opened) &&
                 Of(opened, 32) == Of(hmacOutput, 32));
  }
}

}  // namespace
