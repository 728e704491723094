// The system's host-name lookup with its resolver replaced: it answers
// from a thread of its own, joins a lookup of the same name still running,
// keeps an address found for a while, and so lets the link reach a name
// whose resolver is slower than the connect time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/DeviceLink.h"
#include "link/transports/HostLookup.h"
#include "sim/SimDevice.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"
#include "tests/common/PumpUntil.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Only a broken lookup makes a test wait this long.
constexpr auto kHangGuard = 10s;

in_addr Loopback() { return in_addr{htonl(INADDR_LOOPBACK)}; }

// A resolver that answers a name only once the test releases it; it finds
// every name at 127.0.0.1 unless released as not found.
struct TGate {
  std::mutex Mu;
  std::condition_variable Cv;
  Strings Asked;                      // the names it was called with, in order
  std::map<std::string, bool> Found;  // released names
  int Answered = 0;

  void Release(const std::string& Host, bool Ok) {
    std::lock_guard<std::mutex> lk(Mu);
    Found[Host] = Ok;
    Cv.notify_all();
  }
  bool WaitAsked(size_t N) {
    std::unique_lock<std::mutex> lk(Mu);
    return Cv.wait_for(lk, kHangGuard, [&] { return Asked.size() >= N; });
  }
  Strings AskedNow() {
    std::lock_guard<std::mutex> lk(Mu);
    return Asked;
  }
  int AnsweredNow() {
    std::lock_guard<std::mutex> lk(Mu);
    return Answered;
  }
};

// Shared with the lookup threads, which may still run after the test.
TSystemHostLookup::TResolver GateResolver(std::shared_ptr<TGate> G) {
  return [G](const std::string& Host, in_addr* Out) {
    std::unique_lock<std::mutex> lk(G->Mu);
    G->Asked.push_back(Host);
    G->Cv.notify_all();
    G->Cv.wait_for(lk, kHangGuard, [&] { return G->Found.count(Host) > 0; });
    const bool ok = G->Found.count(Host) > 0 && G->Found[Host];
    if (ok) *Out = Loopback();
    ++G->Answered;
    G->Cv.notify_all();
    return ok;
  };
}

// What the lookup answered, and on which thread.
struct TGot {
  bool Ok = false;
  in_addr Addr{};
  std::thread::id Thread;
};

struct TAnswers {
  std::mutex Mu;
  std::condition_variable Cv;
  std::vector<TGot> Got;

  bool WaitFor(size_t N) {
    std::unique_lock<std::mutex> lk(Mu);
    return Cv.wait_for(lk, kHangGuard, [&] { return Got.size() >= N; });
  }
  std::vector<TGot> Now() {
    std::lock_guard<std::mutex> lk(Mu);
    return Got;
  }
};

IHostLookup::TAnswer Recorder(std::shared_ptr<TAnswers> A) {
  return [A](bool Ok, in_addr Addr) {
    std::lock_guard<std::mutex> lk(A->Mu);
    A->Got.push_back({Ok, Addr, std::this_thread::get_id()});
    A->Cv.notify_all();
  };
}

// The system's lookup on a gated resolver and a clock of the test's.
class GatedLookup : public ::testing::Test {
 protected:
  std::shared_ptr<TGate> gate = std::make_shared<TGate>();
  std::shared_ptr<TAnswers> got = std::make_shared<TAnswers>();
  TFakeClock clock;
  TSystemHostLookup lookup{clock, GateResolver(gate)};
};

// The GUI thread must never wait for the resolver: Start returns while it
// still works, and the answer comes from the lookup's own thread.
TEST_F(GatedLookup, StartReturnsBeforeTheResolverAnswersAndTheAnswerComesFromAnotherThread) {
  lookup.Start("device.example", Recorder(got));
  EXPECT_EQ(gate->AnsweredNow(), 0) << "Start waited for the resolver";
  ASSERT_TRUE(gate->WaitAsked(1));
  EXPECT_TRUE(got->Now().empty());
  gate->Release("device.example", true);
  ASSERT_TRUE(got->WaitFor(1));
  const TGot a = got->Now()[0];
  EXPECT_TRUE(a.Ok);
  EXPECT_EQ(a.Addr.s_addr, Loopback().s_addr);
  EXPECT_NE(a.Thread, std::this_thread::get_id());
}

// One lookup per name at a time; an address found serves the same name,
// and no other, for the keep time of the lookup's clock, then is asked
// afresh. A name not found is never kept.
TEST_F(GatedLookup, ARunningLookupIsJoinedAndAFoundAddressKeptForItsNameAWhile) {
  lookup.Start("slow.example", Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(1));
  clock.Advance(1500);  // the next attempt, the first still running
  lookup.Start("slow.example", Recorder(got));
  lookup.Start("other.example", Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(2));
  EXPECT_EQ(gate->AskedNow(), (Strings{"slow.example", "other.example"}));
  gate->Release("slow.example", true);
  ASSERT_TRUE(got->WaitFor(2)) << "both askers of the name are answered";
  for (const TGot& g : got->Now()) EXPECT_TRUE(g.Ok);

  // Kept: answered at once, without the resolver.
  clock.Advance(TSystemHostLookup::kKeepMs - 1);
  lookup.Start("slow.example", Recorder(got));
  ASSERT_EQ(got->Now().size(), 3u);
  EXPECT_TRUE(got->Now()[2].Ok);
  EXPECT_EQ(got->Now()[2].Addr.s_addr, Loopback().s_addr);
  EXPECT_EQ(gate->AskedNow().size(), 2u);

  // Forgotten after the keep time: looked up again.
  clock.Advance(1);
  lookup.Start("slow.example", Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(3));
  ASSERT_TRUE(got->WaitFor(4));  // released as found already

  // Not found: each asker fails, and the next ask tries again.
  gate->Release("other.example", false);
  ASSERT_TRUE(got->WaitFor(5));
  EXPECT_FALSE(got->Now()[4].Ok);
  lookup.Start("other.example", Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(4));
  EXPECT_EQ(gate->AskedNow(),
            (Strings{"slow.example", "other.example", "slow.example", "other.example"}));
  ASSERT_TRUE(got->WaitFor(6));
  EXPECT_FALSE(got->Now()[5].Ok);
}

// Every lookup that ends, found or not, frees its place: names asked one
// after another, far more than may run at once, each reach the resolver
// and are answered by it. While as many as may run at once are still
// running, a further name fails at once without the resolver, and one
// that ends lets the next name through.
TEST_F(GatedLookup, ALookupThatEndsLeavesRoomForTheNextName) {
  constexpr int kAtOnce = 8;  // lookups that may run at once
  constexpr int kNames = 20;
  auto name = [](int I) { return "device" + std::to_string(I) + ".example"; };
  for (int i = 0; i < kNames; ++i) {
    SCOPED_TRACE(name(i));
    const bool found = i % 2 == 0;
    lookup.Start(name(i), Recorder(got));
    ASSERT_EQ(got->Now().size(), static_cast<size_t>(i)) << "answered without the resolver";
    ASSERT_TRUE(gate->WaitAsked(static_cast<size_t>(i) + 1));
    EXPECT_EQ(gate->AskedNow().back(), name(i));
    gate->Release(name(i), found);
    ASSERT_TRUE(got->WaitFor(static_cast<size_t>(i) + 1));
    EXPECT_EQ(got->Now()[static_cast<size_t>(i)].Ok, found);
  }

  // As many as may run at once, none answered yet.
  for (int i = kNames; i < kNames + kAtOnce; ++i) lookup.Start(name(i), Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(kNames + kAtOnce));
  lookup.Start("one-too-many.example", Recorder(got));
  ASSERT_EQ(got->Now().size(), static_cast<size_t>(kNames + 1)) << "refused at once";
  EXPECT_FALSE(got->Now().back().Ok);
  EXPECT_EQ(gate->AskedNow().size(), static_cast<size_t>(kNames + kAtOnce));

  gate->Release(name(kNames), false);
  ASSERT_TRUE(got->WaitFor(kNames + 2));
  lookup.Start("one-more.example", Recorder(got));
  ASSERT_TRUE(gate->WaitAsked(kNames + kAtOnce + 1));
  EXPECT_EQ(gate->AskedNow().back(), "one-more.example");
  // None left waiting on the gate past the test.
  for (int i = kNames + 1; i < kNames + kAtOnce; ++i) gate->Release(name(i), true);
  gate->Release("one-more.example", true);
  EXPECT_TRUE(got->WaitFor(kNames + kAtOnce + 2));
}

// The link against the simulated device by a name whose resolver answers
// after 0.7 s, longer than the 500 ms a connect waits: tried as the worker
// does, one attempt a second, the first attempt fails and a later one
// (the lookup's answer kept) connects and polls. A name the resolver does
// not find fails every attempt.
TEST(SystemHostLookup, ANameSlowerThanTheConnectTimeOutConnectsAtALaterAttempt) {
  struct TCase {
    const char* Name;
    bool Found;
  } cases[] = {{"slow name", true}, {"name not found", false}};
  constexpr int kAttempts = 3;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    struct TCalls {
      std::mutex Mu;
      int Started = 0;
      int Done = 0;
    };
    auto calls = std::make_shared<TCalls>();
    const bool found = c.Found;
    TSystemHostLookup lookup(TSteadyClock::Instance(),
                             [calls, found](const std::string&, in_addr* Out) {
                               {
                                 std::lock_guard<std::mutex> lk(calls->Mu);
                                 ++calls->Started;
                               }
                               std::this_thread::sleep_for(700ms);
                               if (found) *Out = Loopback();
                               std::lock_guard<std::mutex> lk(calls->Mu);
                               ++calls->Done;
                               return found;
                             });
    TSimDevice dev;
    TSimTcpServer tcp(dev);
    ASSERT_TRUE(tcp.Start(0));
    TSimUsbLib usb(dev);
    TDeviceLink link(usb);
    link.SetHostLookup(lookup);

    int connectedAt = 0;
    for (int attempt = 1; attempt <= kAttempts && connectedAt == 0; ++attempt) {
      if (attempt > 1) PumpUntil([] { return false; }, 1000);  // the worker's pause
      if (link.Connect("varnosk-device.local", false, tcp.Port(), false)) connectedAt = attempt;
    }
    if (c.Found) {
      // Not the first: the resolver cannot have answered within its wait.
      EXPECT_TRUE(connectedAt == 2 || connectedAt == 3) << "connected at attempt " << connectedAt;
      TIOCmd state;
      state.NDev = 1;
      state.Cmd = 0x02;
      state.Ansf = true;
      EXPECT_TRUE(link.SendAndWait(state)) << "the device answers a poll";
      std::lock_guard<std::mutex> lk(calls->Mu);
      EXPECT_EQ(calls->Started, 1) << "one lookup served every attempt";
    } else {
      EXPECT_EQ(connectedAt, 0);
      EXPECT_EQ(tcp.Connections(), 0);
      std::lock_guard<std::mutex> lk(calls->Mu);
      EXPECT_GE(calls->Started, 2) << "a name not found is asked again";
    }
    link.Shutdown();
    // No lookup is left running past the case.
    EXPECT_TRUE(PumpUntil([&] {
      std::lock_guard<std::mutex> lk(calls->Mu);
      return calls->Done == calls->Started;
    }));
  }
}

}  // namespace
