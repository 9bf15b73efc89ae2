// The client's check of who serves the key service's pipe.
#include <gtest/gtest.h>

#include "key/service_server_check.h"

using namespace keyservice;

namespace {

TEST(PipeServerCheck, OnlyTheRunningServicesOwnProcessIsAccepted) {
  struct Case {
    const char* name;
    PipeServerFacts facts;
    PipeServerCheck expected;
  };
  const Case cases[] = {
      {"the service's process", {true, 812, true, 812}, PipeServerCheck::kTheService},
      {"another process while the service runs", {true, 4400, true, 812}, PipeServerCheck::kStandIn},
      {"server unnamed while the service runs", {false, 0, true, 812}, PipeServerCheck::kStandIn},
      {"service stopped (process 0)", {true, 4400, true, 0}, PipeServerCheck::kNoService},
      {"service stopped, server named 0 too", {true, 0, true, 0}, PipeServerCheck::kNoService},
      {"service manager not answering", {true, 812, false, 812}, PipeServerCheck::kNoService},
      {"nothing known", {}, PipeServerCheck::kNoService},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPipeServer(c.facts), c.expected) << c.name;
  EXPECT_STRNE(PipeServerCheckName(PipeServerCheck::kNoService), PipeServerCheckName(PipeServerCheck::kStandIn));
}

}  // namespace
