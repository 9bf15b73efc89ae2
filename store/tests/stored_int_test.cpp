// Integer attributes read with the rules of C's %i conversion.
#include "store/stored_int.h"

#include <gtest/gtest.h>

namespace {

TEST(StoredInt, ReadsLikePercentI) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"", 0},          {"0", 0},           {"1", 1},          {"2347", 2347},
      {"+7", 7},        {"-1", -1},         {"  12", 12},      {"\t\n3", 3},
      {"0x92B", 2347},  {"0X92b", 2347},    {"04453", 2347},   {"08", 0},
      {"09", 0},        {"0x", 0},          {"0xg", 0},        {"12abc", 12},
      {"abc", 0},       {"-", 0},           {"+", 0},          {" ", 0},
      {"1 2", 1},       {"2147483647", 2147483647},
      {"2147483648", 2147483647},           {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStoredInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StoredInt, WritesPlainDecimal) {
  EXPECT_EQ(FormatStoredInt(0), "0");
  EXPECT_EQ(FormatStoredInt(1), "1");
  EXPECT_EQ(FormatStoredInt(2347), "2347");
}

}  // namespace
