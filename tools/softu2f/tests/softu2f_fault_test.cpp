// Each fault switch of the software key bends exactly the next exchange it
// applies to, in the way its name says, and is used up by it.
#include <chrono>
#include <functional>

#include "tools/softu2f/tests/softkey_fixture.h"

namespace softu2f_test {
namespace {

const Bytes kVersionAnswer{'U', '2', 'F', '_', 'V', '2', 0x90, 0x00};

uint16_t DeclaredLength(const Report& r) { return static_cast<uint16_t>((r[5] << 8) | r[6]); }

Bytes InitPayload(const Report& r) {
  return Bytes(r.begin() + 7, r.begin() + 7 + std::min<size_t>(DeclaredLength(r), 57));
}

class SoftKeyFaultTest : public SoftKeyTest {
 protected:
  enum class Request { kInit, kVersion, kRegister };

  // Sends one request of the kind and returns every report that comes back
  // until the key has been quiet for 300 ms. The first report may take up to
  // `firstMs`: a slow machine should not pass for a silent key, so a case
  // that expects nothing waits briefly and relies on the next exchange,
  // which sees any late answer first.
  std::vector<Report> Exchange(Request request, int firstMs = 5000) {
    switch (request) {
      case Request::kInit:
        nonce_ = RandomParam();
        nonce_.resize(8);
        link_->SendMessage(kBroadcast, kInit, nonce_);
        break;
      case Request::kVersion:
        link_->SendMessage(channel_, kMsg, ShortApdu(0x03, 0, {}));
        break;
      case Request::kRegister:
        EXPECT_TRUE(control_->Touch());
        link_->SendMessage(channel_, kMsg,
                           ExtendedApdu(0x01, 0x03, Concat({RandomParam(), RandomParam()})));
        break;
    }
    return link_->ReceiveUntilQuiet(300, firstMs);
  }

  Bytes nonce_;
};

TEST_F(SoftKeyFaultTest, EachFaultBendsTheNextExchange) {
  using Check = std::function<void(const std::vector<Report>&, uint32_t channel, const Bytes& nonce)>;
  struct Case {
    const char* fault;
    const char* arg;
    Request request;
    Check check;
  } cases[] = {
      {"other-channel-first", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t channel, const Bytes&) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_NE(ChannelOf(r[0]), channel);
         EXPECT_EQ(InitPayload(r[0]), kVersionAnswer);
         EXPECT_EQ(ChannelOf(r[1]), channel);
         EXPECT_EQ(InitPayload(r[1]), kVersionAnswer);
       }},
      {"other-channel-first", "", Request::kInit,
       [](const std::vector<Report>& r, uint32_t, const Bytes& nonce) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_NE(ChannelOf(r[0]), kBroadcast);
         EXPECT_EQ(ChannelOf(r[1]), kBroadcast);
         EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), r[1].begin() + 7));
       }},
      {"init-wrong-nonce", "", Request::kInit,
       [](const std::vector<Report>& r, uint32_t, const Bytes& nonce) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(DeclaredLength(r[0]), 17);
         EXPECT_FALSE(std::equal(nonce.begin(), nonce.end(), r[0].begin() + 7));
         EXPECT_EQ(DeclaredLength(r[1]), 17);
         EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), r[1].begin() + 7));
       }},
      {"init-wrong-length", "", Request::kInit,
       [](const std::vector<Report>& r, uint32_t, const Bytes& nonce) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(DeclaredLength(r[0]), 16);
         EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), r[0].begin() + 7));
         EXPECT_EQ(DeclaredLength(r[1]), 17);
       }},
      {"error", "6", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t channel, const Bytes&) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(ChannelOf(r[0]), channel);
         EXPECT_EQ(r[0][4], kError);
         EXPECT_EQ(InitPayload(r[0]), Bytes{0x06});
       }},
      {"error", "0x7f", Request::kInit,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(ChannelOf(r[0]), kBroadcast);
         EXPECT_EQ(r[0][4], kError);
         EXPECT_EQ(InitPayload(r[0]), Bytes{0x7F});
       }},
      {"bad-sequence", "", Request::kRegister,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         ASSERT_GE(r.size(), 3u);
         EXPECT_EQ(r[1][4], 1);
         EXPECT_EQ(r[2][4], 2);
       }},
      {"bad-sequence", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         // A one-packet answer is stretched so that it has a continuation.
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(DeclaredLength(r[0]), 58);
         EXPECT_EQ(r[1][4], 1);
       }},
      {"stop-mid-answer", "", Request::kRegister,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         ASSERT_GE(r.size(), 2u);
         const size_t length = DeclaredLength(r[0]);
         const size_t continuations = (length - 57 + 58) / 59;
         EXPECT_EQ(r.size(), 1 + continuations / 2);
         EXPECT_EQ(r.back()[4], r.size() - 2);  // in order up to where it stops
       }},
      {"stop-mid-answer", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(DeclaredLength(r[0]), 8 + 59);
       }},
      {"one-byte-answer", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0][4], kMsg);
         EXPECT_EQ(InitPayload(r[0]), Bytes{'U'});
       }},
      {"declared-length-too-big", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t channel, const Bytes&) {
         ASSERT_EQ(r.size(), 1u + (5000 - 57 + 58) / 59);
         EXPECT_EQ(DeclaredLength(r[0]), 5000);
         EXPECT_EQ(InitPayload(r[0]).front(), 'U');
         for (size_t i = 1; i < r.size(); ++i) {
           EXPECT_EQ(ChannelOf(r[i]), channel);
           EXPECT_EQ(r[i][4], i - 1);
         }
       }},
      {"declared-length-too-big", "4097", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) {
         EXPECT_EQ(DeclaredLength(r.at(0)), 4097);
         EXPECT_EQ(r.size(), 1u + (4097 - 57 + 58) / 59);
       }},
      {"silence", "", Request::kVersion,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) { EXPECT_TRUE(r.empty()); }},
      {"silence", "", Request::kInit,
       [](const std::vector<Report>& r, uint32_t, const Bytes&) { EXPECT_TRUE(r.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.arg);
    ASSERT_TRUE(control_->Fault(c.fault, c.arg));
    const bool silent = std::string(c.fault) == "silence";
    c.check(Exchange(c.request, silent ? 300 : 5000), channel_, nonce_);
    // Used up: the same request now goes through unbent (and is the first
    // thing answered).
    if (c.request == Request::kInit) {
      EXPECT_NE(link_->Init(), 0u);
    } else {
      EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x03, 0, {})), kVersionAnswer);
    }
    EXPECT_TRUE(link_->ReceiveUntilQuiet(50).empty());
  }
}

TEST_F(SoftKeyFaultTest, DelayHoldsTheAnswerBack) {
  ASSERT_TRUE(control_->Fault("delay", 600));
  const auto start = std::chrono::steady_clock::now();
  link_->SendMessage(channel_, kMsg, ShortApdu(0x03, 0, {}));
  Report r;
  EXPECT_FALSE(link_->Receive(&r, 300));
  Message answer;
  ASSERT_TRUE(link_->ReceiveMessage(&answer, 3000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(answer.payload, kVersionAnswer);
}

// The keepalive switch: KEEPALIVE packets (status 1, processing) on the
// request's channel before every MSG answer, until cleared.
TEST_F(SoftKeyFaultTest, KeepalivesComeBeforeEveryAnswerUntilCleared) {
  ASSERT_TRUE(control_->Keepalive(2, 30));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    link_->SendMessage(channel_, kMsg, ShortApdu(0x03, 0, {}));
    for (int k = 0; k < 2; ++k) {
      Message keepalive;
      ASSERT_TRUE(link_->ReceiveMessage(&keepalive, 3000));
      EXPECT_EQ(keepalive.channel, channel_);
      EXPECT_EQ(keepalive.command, 0xBB);
      EXPECT_EQ(keepalive.payload, Bytes{0x01});
    }
    Message answer;
    ASSERT_TRUE(link_->ReceiveMessage(&answer, 3000));
    EXPECT_EQ(answer.command, kMsg);
    EXPECT_EQ(answer.payload, kVersionAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  }
  for (const char* bad : {"keepalive", "keepalive -1", "keepalive 101", "keepalive 1 x", "keepalive 1 2 3"}) {
    EXPECT_EQ(control_->Command(bad).rfind("err", 0), 0u) << bad;
  }
  ASSERT_TRUE(control_->Clear());
  EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x03, 0, {})), kVersionAnswer);
  EXPECT_TRUE(link_->ReceiveUntilQuiet(50).empty());
}

TEST_F(SoftKeyFaultTest, ScopesPickWhichExchangeIsBent) {
  // init-* faults let MSG exchanges pass and wait for the next INIT.
  ASSERT_TRUE(control_->Fault("init-wrong-nonce"));
  EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x03, 0, {})), kVersionAnswer);
  EXPECT_EQ(Exchange(Request::kInit).size(), 2u);

  // fault-msg lets INIT pass and waits for the next MSG.
  ASSERT_TRUE(control_->FaultMsg("silence"));
  EXPECT_NE(link_->Init(), 0u);
  EXPECT_TRUE(Exchange(Request::kVersion, 300).empty());
  EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x03, 0, {})), kVersionAnswer);

  // clear disarms.
  ASSERT_TRUE(control_->Fault("silence"));
  ASSERT_TRUE(control_->Clear());
  EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x03, 0, {})), kVersionAnswer);
}

TEST_F(SoftKeyFaultTest, AnErrorInsteadOfAnAnswerLeavesTheRequestUndone) {
  const Bytes application = RandomParam();
  const Registration r = RegisterNew(application);
  ASSERT_TRUE(control_->Touch());
  ASSERT_TRUE(control_->Fault("error", 6));
  Message answer;
  link_->SendMessage(channel_, kMsg,
                     ExtendedApdu(0x02, 0x03, Concat({RandomParam(), application, Bytes{64}, r.keyHandle})));
  ASSERT_TRUE(link_->ReceiveMessage(&answer));
  EXPECT_EQ(answer.command, kError);
  EXPECT_EQ(control_->Counter(), 0);
  // The touch is still there for the retry.
  const Bytes retry = Authenticate(0x03, RandomParam(), application, r.keyHandle);
  EXPECT_EQ(StatusOf(retry), 0x9000);
  EXPECT_EQ(control_->Counter(), 1);
}

TEST_F(SoftKeyFaultTest, ReplayRepeatsTheLastAuthenticationAnswer) {
  EXPECT_FALSE(control_->ReplayLastAuth());  // nothing recorded yet
  const Bytes application = RandomParam();
  const Registration r = RegisterNew(application);
  ASSERT_TRUE(control_->Touch());
  const Bytes first = Authenticate(0x03, RandomParam(), application, r.keyHandle);
  ASSERT_EQ(StatusOf(first), 0x9000);

  ASSERT_TRUE(control_->ReplayLastAuth());
  // Another challenge, no touch: the recorded answer comes back unchanged.
  EXPECT_EQ(Authenticate(0x03, RandomParam(), application, r.keyHandle), first);
  EXPECT_EQ(control_->Counter(), 1);
  // Only once.
  EXPECT_EQ(Authenticate(0x03, RandomParam(), application, r.keyHandle), (Bytes{0x69, 0x85}));
}

// The counter switches: a copy of the key (its counter set back), a key that
// counts nothing, and the log of check-only requests per key handle.
TEST_F(SoftKeyFaultTest, CounterSwitchesAndTheCheckLog) {
  const Bytes application = RandomParam();
  const Registration mine = RegisterNew(application);
  const Registration other = RegisterNew(application);
  auto counterOf = [&](const Registration& r) {
    EXPECT_TRUE(control_->Touch());
    const Bytes answer = Authenticate(0x03, RandomParam(), application, r.keyHandle);
    EXPECT_EQ(StatusOf(answer), 0x9000);
    return answer.size() > 5 ? (uint32_t{answer[1]} << 24 | uint32_t{answer[2]} << 16 |
                                uint32_t{answer[3]} << 8 | answer[4])
                             : 0xFFFFFFFFu;
  };
  EXPECT_EQ(counterOf(mine), 1u);
  ASSERT_TRUE(control_->SetCounter(0));
  EXPECT_EQ(counterOf(mine), 1u);  // the same counter again, freshly signed
  ASSERT_TRUE(control_->CountNothing(true));
  EXPECT_EQ(counterOf(mine), 0u);
  EXPECT_EQ(counterOf(other), 0u);
  ASSERT_TRUE(control_->CountNothing(false));
  EXPECT_EQ(counterOf(mine), 2u);

  EXPECT_EQ(control_->CheckLog(), "");
  EXPECT_EQ(Authenticate(0x07, RandomParam(), application, other.keyHandle), (Bytes{0x69, 0x85}));
  EXPECT_EQ(Authenticate(0x07, RandomParam(), application, mine.keyHandle), (Bytes{0x69, 0x85}));
  EXPECT_EQ(Authenticate(0x07, RandomParam(), application, other.keyHandle), (Bytes{0x69, 0x85}));
  auto tag = [](const Bytes& handle) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
      text += kDigits[handle[i] >> 4];
      text += kDigits[handle[i] & 15];
    }
    return text;
  };
  EXPECT_EQ(control_->CheckLog(), tag(other.keyHandle) + "=2 " + tag(mine.keyHandle) + "=1");
  ASSERT_TRUE(control_->ClearCheckLog());
  EXPECT_EQ(control_->CheckLog(), "");
}

TEST_F(SoftKeyFaultTest, BadControlCommandsAreRefused) {
  const char* refused[] = {
      "fault no-such-fault", "fault error",        "fault error 256",   "fault delay soon",
      "fault silence 3",     "fault-msg init-wrong-nonce", "fault declared-length-too-big 4096",
      "fault",               "last-answer other",  "dance",
      "set-counter",         "set-counter -1",     "set-counter 4294967296", "set-counter 5x",
      "counter-zero",        "counter-zero yes",
  };
  for (const char* line : refused) {
    EXPECT_EQ(control_->Command(line).rfind("err", 0), 0u) << line;
  }
  EXPECT_EQ(control_->Command("counter"), "ok 0");
}

}  // namespace
}  // namespace softu2f_test
