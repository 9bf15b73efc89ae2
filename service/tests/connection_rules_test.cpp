// The service's slot bounds and connection clock.
#include <gtest/gtest.h>

#include <vector>

#include "service/connection_rules.h"

using namespace keyservice;

namespace {

TEST(SlotBook, OneProcessOrSessionNeverTakesEverySlot) {
  SlotBook book;
  const CallerIdentity hog{100, 1};
  // A process with 40 connections gets its share, the rest are refused.
  size_t admitted = 0;
  for (int i = 0; i < 40; ++i) {
    const Admission admission = book.Admit(hog);
    if (admission == Admission::kAdmitted) ++admitted;
    else EXPECT_EQ(admission, Admission::kProcessFull);
  }
  EXPECT_EQ(admitted, kCallersPerProcess);
  // Other processes of the same session fill the session's share...
  uint32_t pid = 200;
  while (book.Admit({pid++, 1}) == Admission::kAdmitted) {
  }
  EXPECT_EQ(book.Taken(), kCallersPerSession);
  EXPECT_EQ(book.Admit({pid++, 1}), Admission::kSessionFull);
  // ...and a caller of another session is still served.
  EXPECT_EQ(book.Admit({900, 2}), Admission::kAdmitted);
  // A freed slot of the hog is its again.
  book.Release(hog);
  EXPECT_EQ(book.Admit({pid++, 1}), Admission::kAdmitted);
  EXPECT_EQ(book.Admit({pid++, 1}), Admission::kSessionFull);
}

TEST(SlotBook, TotalBoundAndReleaseOfStrangers) {
  SlotBook book;
  // Sessions with a share each, until the total is reached.
  uint32_t pid = 1;
  for (uint32_t session = 1; book.Taken() < kCallersMax; ++session) {
    for (size_t i = 0; i < kCallersPerSession && book.Taken() < kCallersMax; ++i)
      ASSERT_EQ(book.Admit({pid++, session}), Admission::kAdmitted);
  }
  EXPECT_EQ(book.Admit({pid++, 77}), Admission::kServiceFull);
  // Releasing a caller that was never admitted changes nothing.
  book.Release({5000, 77});
  EXPECT_EQ(book.Taken(), kCallersMax);
  book.Release({1, 1});
  EXPECT_EQ(book.Admit({pid++, 77}), Admission::kAdmitted);
  EXPECT_STRNE(AdmissionName(Admission::kSessionFull), AdmissionName(Admission::kProcessFull));
}

TEST(ConnectionClock, PingsKeepNothingOpenAndEveryConnectionAges) {
  struct Step {
    uint64_t at;
    bool request;  // a request (not a ping) arrives at `at`
    bool exchange;
    ConnectionVerdict expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const uint64_t s = 1000;
  const Case cases[] = {
      {"silent from the start", {{kSilenceLimitMs - 1, false, false, ConnectionVerdict::kGoOn},
                                 {kSilenceLimitMs, false, false, ConnectionVerdict::kSilent}}},
      // Pings are not requests: the clock only sees what the caller asks for.
      {"pinging only", {{1 * s, false, false, ConnectionVerdict::kGoOn},
                        {4 * s, false, false, ConnectionVerdict::kGoOn},
                        {5 * s, false, false, ConnectionVerdict::kSilent}}},
      {"a request each second ages out", {{29 * s, true, false, ConnectionVerdict::kGoOn},
                                          {kConnectionLifetimeMs, true, false, ConnectionVerdict::kExpired}}},
      {"an exchange holds silence off", {{4 * s, true, true, ConnectionVerdict::kGoOn},
                                         {12 * s, false, true, ConnectionVerdict::kGoOn},
                                         {16 * s, false, false, ConnectionVerdict::kGoOn},
                                         {17 * s, false, false, ConnectionVerdict::kSilent}}},
      {"an exchange at the lifetime gets its grace",
       {{kConnectionLifetimeMs, true, true, ConnectionVerdict::kGoOn},
        {kConnectionLifetimeMs + kExchangeGraceMs - 1, false, true, ConnectionVerdict::kGoOn},
        {kConnectionLifetimeMs + kExchangeGraceMs, false, true, ConnectionVerdict::kExpired}}},
      {"after the exchange the lifetime ends it", {{kConnectionLifetimeMs + 1, true, false,
                                                    ConnectionVerdict::kExpired}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t opened = 1u << 20;  // any clock origin
    ConnectionClock clock(opened);
    for (const Step& step : c.steps) {
      if (step.request) clock.Request(opened + step.at);
      EXPECT_EQ(clock.Check(opened + step.at, step.exchange), step.expected) << "at " << step.at;
    }
  }
}

}  // namespace
