// A software key process per test, reached through the test-side framing,
// plus OpenSSL checks of what it signs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/softu2f/softkey_control.h"
#include "tools/softu2f/softkey_process.h"
#include "tools/softu2f/tests/report_link.h"

namespace softu2f_test {

// The pieces of a registration answer.
struct Registration {
  Bytes userKey;  // 65 bytes, 0x04 X Y
  Bytes keyHandle;
  Bytes certificate;  // DER
  Bytes signature;    // DER
};

// Splits a registration answer (without status word); false if malformed.
bool ParseRegistration(const Bytes& answer, Registration* out);
// ECDSA P-256/SHA-256 check of `signature` over `message` with the public
// point `point` (0x04 X Y).
bool VerifyWithPoint(const Bytes& point, const Bytes& message, const Bytes& signature);
// Same with the public key of a DER certificate; also checks the
// certificate's own signature (it is self-signed).
bool VerifyWithCertificate(const Bytes& certificate, const Bytes& message, const Bytes& signature,
                           bool* selfSigned);
Bytes RandomParam();  // 32 random bytes
Bytes Concat(std::initializer_list<Bytes> parts);

class SoftKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.started()) << key_.error();
    control_ = std::make_unique<SoftKeyControl>(key_.controlPort());
    link_ = ReportLink::Unix(key_.unixPath());
    ASSERT_TRUE(link_);
    channel_ = link_->Init();
    ASSERT_NE(channel_, 0u);
  }

  // Registers a new key for `application` (touching first); fails the test
  // on anything but 0x9000 and a well-formed answer.
  Registration RegisterNew(const Bytes& application);
  Bytes Authenticate(uint8_t control, const Bytes& challenge, const Bytes& application,
                     const Bytes& keyHandle);

  SoftKeyProcess key_;
  std::unique_ptr<SoftKeyControl> control_;
  std::unique_ptr<ReportLink> link_;
  uint32_t channel_ = 0;
};

}  // namespace softu2f_test
