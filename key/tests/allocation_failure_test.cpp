// Key access and discovery entry points under allocation failure: every
// allocation they make is failed in turn, and each call must come back with
// its failure result (or its success) instead of letting std::bad_alloc out.
// The program replaces the global allocation functions, so this file is a
// test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "key/device_path.h"
#include "key/discovery.h"
#include "key/hid_device.h"
#include "key/tests/scripted_port.h"
#include "key/tests/u2fhid_packets.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"

namespace {

// Allocations left before the next one fails; negative while not armed.
thread_local long g_allocationsLeft = -1;
thread_local long g_failures = 0;

void* Allocate(std::size_t size) {
  if (g_allocationsLeft == 0) {
    ++g_failures;
    return nullptr;
  }
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

static_assert(noexcept(std::declval<HIDDevice&>().Open()));
static_assert(noexcept(std::declval<HIDDevice&>().SetPath(std::u16string())));
static_assert(noexcept(std::declval<HIDDevice&>().Read(nullptr, 0)));
static_assert(noexcept(std::declval<HIDDevice&>().Write(nullptr)));
static_assert(noexcept(InitChannel(std::declval<HIDDevice&>())));
static_assert(noexcept(std::declval<U2FDevice&>().OpenChannel(std::u16string(), nullptr)));
static_assert(noexcept(std::declval<U2FDevice&>().Register(0)));
static_assert(noexcept(std::declval<U2FDevice&>().Authenticate(0)));
static_assert(noexcept(FindKeyPath(nullptr)));
static_assert(noexcept(EnumerateHidDevices(std::declval<std::vector<RawHidDevice>&>())));

// Makes a fixture with `make` (allocations succeed), then runs `call` on it
// with the n-th allocation failing, for n = 0, 1, ... until a run in which no
// allocation failed. `call` returns whether its result is a failure result
// (what a run with a failed allocation must give).
template <typename Make, typename Call>
void FailEachAllocationInTurn(const char* name, Make make, Call call) {
  for (long n = 0; n < 1000; ++n) {
    auto fixture = make();
    g_failures = 0;
    g_allocationsLeft = n;
    const bool failedCleanly = call(*fixture);
    g_allocationsLeft = -1;
    if (g_failures == 0) return;
    EXPECT_TRUE(failedCleanly) << name << ": allocation " << n << " failed";
  }
  ADD_FAILURE() << name << ": still allocating after 1000 allocations";
}

struct Session {
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  ScriptedKey key;
  U2FDevice u2f{MakeScriptedPort(device)};
  Session() { key.Attach(device); }
};

TEST(AllocationFailure, KeyAccessReportsFailureInsteadOfThrowing) {
  const std::u16string longPath(300, u'p');  // beyond any short-string buffer
  const uint8_t application[32] = {0};
  auto makeSession = [] { return std::make_unique<Session>(); };

  FailEachAllocationInTurn("HIDDevice::SetPath and Open", makeSession, [&](Session& s) {
    s.u2f.channel.SetPath(longPath);
    return s.u2f.channel.Open() == 0 && !s.u2f.channel.IsOpen() && s.device->writes.empty();
  });
  FailEachAllocationInTurn("U2FDevice::OpenChannel", makeSession, [&](Session& s) {
    return !s.u2f.OpenChannel(longPath, application);
  });
}

TEST(AllocationFailure, DiscoveryReportsNoKeyInsteadOfThrowing) {
  struct Lists {
    std::vector<RawHidDevice> devices = std::vector<RawHidDevice>(3);
    std::u16string stored;
  };
  auto makeLists = [](bool withStored) {
    return [withStored] {
      auto lists = std::make_unique<Lists>();
      lists->devices[2].vendorId = kSecurityKeyVendorId;
      lists->devices[2].name = u"\\\\?\\hid#" + std::u16string(300, u'k');
      if (withStored) lists->stored = u"\\\\?\\HID#" + std::u16string(300, u's');
      return lists;
    };
  };
  auto select = [](Lists& lists) {
    return SelectKeyPath(lists.devices, [&] { return lists.stored; }, &IsHidInterfacePath).empty();
  };
  FailEachAllocationInTurn("SelectKeyPath, stored key", makeLists(true), select);
  FailEachAllocationInTurn("SelectKeyPath, automatic choice", makeLists(false), select);

  auto makeList = [] { return std::make_unique<std::vector<RawHidDevice>>(); };
  FailEachAllocationInTurn("EnumerateHidDevices", makeList, [](std::vector<RawHidDevice>& list) {
    EnumerateHidDevices(list);
    return true;  // what was listed before the failure stays; nothing escapes
  });
  FailEachAllocationInTurn("FindKeyPath", makeList,
                           [](std::vector<RawHidDevice>&) { return FindKeyPath([] { return std::u16string(); }).empty(); });
}

}  // namespace
