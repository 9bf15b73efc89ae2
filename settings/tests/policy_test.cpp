// The interpretation of the machine policy's raw values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "settings/policy.h"

namespace {

using namespace ostrel::settings;

struct EndpointCase {
  std::u16string url;
  bool usable;
};

TEST(Policy, UpdateEndpointMustBeHttpWithTheUpdatePath) {
  const EndpointCase cases[] = {
      {u"https://updates.example.org/update/u.php", true},
      {u"http://127.0.0.1:8080/update/u.php", true},
      {u"HTTP://Host.Example/update/u.php", true},
      {u"http://[::1]:8080/update/u.php", true},
      {u"", false},
      {u"http:///update/u.php", false},             // no host
      {u"http://:/update/u.php", false},            // punctuation only
      {u"http://.-./update/u.php", false},
      {u"http://[]:8080/update/u.php", false},
      {u"http://[:]/update/u.php", false},
      {u"http://host:/update/u.php", false},        // empty port
      {u"http://host:0/update/u.php", false},
      {u"http://host:65536/update/u.php", false},
      {u"http://host:65535/update/u.php", true},
      {u"http://host:80:80/update/u.php", false},
      {u"http://a[b]/update/u.php", false},
      {u"http://[::1/update/u.php", false},
      {u"ftp://host/update/u.php", false},          // scheme
      {u"https://host/update/other.php", false},    // path
      {u"https://host/update/u.php?x=1", false},    // query after the path
      {u"https://host/x/update/u.php", false},      // path before
      {u"https://us er@host/update/u.php", false},  // user info, space
      {u"https://host", false},
      {std::u16string(u"http://h\0st/update/u.php", 24), false},  // embedded zero
  };
  for (const EndpointCase& c : cases) {
    EXPECT_EQ(IsUsableUpdateEndpoint(c.url), c.usable)
        << std::string(c.url.begin(), c.url.end());
  }
}

TEST(Policy, AbsentValuesKeepTheDefaults) {
  const Policy policy = InterpretPolicy(PolicyValues{});
  EXPECT_TRUE(policy.updateEndpoint.empty());
  EXPECT_FALSE(policy.selfUpdateDisabled);
  EXPECT_EQ(ChooseUpdateEndpoint(policy, u"https://built.in/update/u.php"),
            u"https://built.in/update/u.php");
}

TEST(Policy, UsableEndpointOverridesTheBuiltInOne) {
  PolicyValues values;
  values.updateEndpoint = u"http://127.0.0.1:9/update/u.php";
  const Policy policy = InterpretPolicy(values);
  EXPECT_EQ(ChooseUpdateEndpoint(policy, u"https://built.in/update/u.php"),
            u"http://127.0.0.1:9/update/u.php");
}

void CollectLine(const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(Policy, UnusableEndpointIsIgnoredAndSaidWhy) {
  std::vector<std::string> lines;
  ostrel::SetDiagnosticsSink(CollectLine, &lines);
  PolicyValues values;
  values.updateEndpoint = u"file:///C:/evil/update/u.php";
  const Policy policy = InterpretPolicy(values);
  ostrel::SetDiagnosticsSink(nullptr, nullptr);
  EXPECT_EQ(ChooseUpdateEndpoint(policy, u"https://built.in/update/u.php"),
            u"https://built.in/update/u.php");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("UpdateEndpoint"), std::string::npos);
}

TEST(Policy, SelfUpdateSwitchIsOnForAnyNonZeroNumber) {
  const std::pair<std::uint32_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {0xFFFFFFFFu, true}};
  for (const auto& [value, disabled] : cases) {
    PolicyValues values;
    values.disableSelfUpdate = value;
    EXPECT_EQ(InterpretPolicy(values).selfUpdateDisabled, disabled) << value;
  }
}

}  // namespace
