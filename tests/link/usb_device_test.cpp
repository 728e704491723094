// The USB device object over a recording driver library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "link/transports/FTDI_IO.h"
#include "platform/GuiThread.h"
#include "tests/link/usb_fake_lib.h"

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Runs the GUI loop until Done() or the time is up.
template <typename F>
bool PumpUntil(F Done, int Ms = 3000) {
  const auto end = Clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (Clock::now() > end) return false;
    GuiThread::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class UsbDevice : public ::testing::Test {
 protected:
  UsbDevice()
      : dev(lib, [this](TBuff_Read& Buff, int& Size) {
          chunks.emplace_back(Buff.begin(), Buff.begin() + Size);
        }) {}
  // Pushes one byte and waits, without running the GUI thread, until the
  // reader has read it; false when it does not within Ms.
  bool PushAndSeeItRead(uint8_t B, int Ms) {
    const int reads = lib.Reads;
    lib.PushRx({B});
    const auto end = Clock::now() + std::chrono::milliseconds(Ms);
    while (lib.Reads == reads && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return lib.Reads != reads;
  }

  TFakeUsbLib lib;
  std::vector<std::vector<uint8_t>> chunks;
  TFT_Device dev;
};

// ---- argument checks ----

struct TDataCase {
  uint8_t Bits, Stop, Parity;
  const char* Call;  // nullptr: refused without a call
};

void PrintTo(const TDataCase& C, std::ostream* Os) {
  *Os << "bits " << int(C.Bits) << ", stop " << int(C.Stop) << ", parity " << int(C.Parity);
}

class UsbDataCharacteristics : public UsbDevice, public ::testing::WithParamInterface<TDataCase> {};

TEST_P(UsbDataCharacteristics, PassesStopBitsAsTheLibraryCodesOrRefuses) {
  const TDataCase c = GetParam();
  // Closed: refused without a call whatever the arguments.
  EXPECT_FALSE(dev.SetDataCharacteristics(c.Bits, c.Stop, c.Parity));
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.ClearCalls();
  dev.Res = 77;
  EXPECT_EQ(dev.SetDataCharacteristics(c.Bits, c.Stop, c.Parity), c.Call != nullptr);
  if (c.Call != nullptr) {
    EXPECT_EQ(lib.Calls(), Strings{c.Call});
    EXPECT_EQ(dev.Res, 0u);
  } else {
    EXPECT_TRUE(lib.Calls().empty());
    EXPECT_EQ(dev.Res, 77u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UsbDataCharacteristics,
                         ::testing::Values(TDataCase{8, 1, 0, "SetDataCharacteristics(8,0,0)"},
                                           TDataCase{7, 2, 4, "SetDataCharacteristics(7,2,4)"},
                                           TDataCase{8, 0, 0, nullptr}, TDataCase{9, 1, 0, nullptr},
                                           TDataCase{8, 1, 5, nullptr},
                                           TDataCase{6, 1, 0, nullptr}));

TEST_F(UsbDevice, LatencyAndFlowControlRefuseBadValuesWithoutACall) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  struct {
    uint8_t Latency;
    bool Called;
  } latency[] = {{0, false}, {1, false}, {2, true}, {255, true}};
  for (auto c : latency) {
    lib.ClearCalls();
    EXPECT_EQ(dev.SetLatencyTimer(c.Latency), c.Called) << int(c.Latency);
    EXPECT_EQ(lib.Calls().size(), c.Called ? 1u : 0u) << int(c.Latency);
  }
  struct {
    uint32_t Flow;
    bool Called;
  } flow[] = {{0, true}, {0x100, true}, {0x200, true}, {0x400, true}, {0x300, false}, {1, false}};
  for (auto c : flow) {
    lib.ClearCalls();
    EXPECT_EQ(dev.SetFlowControl(c.Flow, 0x11, 0x13), c.Called) << c.Flow;
    EXPECT_EQ(lib.Calls().size(), c.Called ? 1u : 0u) << c.Flow;
  }
}

TEST_F(UsbDevice, ClosedDeviceRefusesEverythingButTimeOutsCloseAndAnEmptyWrite) {
  uint8_t b = 0;
  bool x = false;
  uint32_t u = 0;
  dev.Res = 55;
  EXPECT_FALSE(dev.SetBaudRate(9600));
  EXPECT_FALSE(dev.SetLatencyTimer(2));
  EXPECT_FALSE(dev.SetDtr());
  EXPECT_FALSE(dev.ClrRts());
  EXPECT_FALSE(dev.GetModemStatus(x, x, x, x));
  EXPECT_FALSE(dev.GetLatencyTimer(b));
  EXPECT_FALSE(dev.SetBuffSize(2048, 2048));
  EXPECT_FALSE(dev.GetStatus(u, u, u));
  EXPECT_FALSE(dev.ResetDevice());
  EXPECT_TRUE(lib.Calls().empty());
  EXPECT_EQ(dev.Res, 55u);
  EXPECT_FALSE(dev.Connected());
  EXPECT_TRUE(dev.CloseFTDI());
  dev.WriteCount = 0;
  EXPECT_TRUE(dev.WriteFTDI());
  EXPECT_EQ(dev.WritenCount, 0);
  // The one call made without a device: handle 0, the library's verdict.
  EXPECT_FALSE(dev.SetTimeOuts(2, 2));
  EXPECT_EQ(lib.Calls(), Strings{"SetTimeouts(0,2,2)"});
}

TEST_F(UsbDevice, PendingBytesOnAClosedDeviceAreAFailure) {
  dev.WriteCount = 10;
  EXPECT_FALSE(dev.WriteFTDI());
  EXPECT_TRUE(lib.Calls().empty());
  EXPECT_EQ(dev.WriteCount, 10);
}

// ---- open and close ----

TEST_F(UsbDevice, OpenPassesFortyNineCharactersAndKeepsTheWholeSerial) {
  const std::string sn(60, 'S');
  lib.Serial = sn.substr(0, 49);
  ASSERT_TRUE(dev.OpenFTDI(sn));
  EXPECT_EQ(lib.Calls(),
            (Strings{"OpenBySerial(" + sn.substr(0, 49) + ")", "SetUSBParameters(2048,2048)"}));
  EXPECT_EQ(dev.FT_SN, sn);
  EXPECT_TRUE(dev.Connected());
}

TEST_F(UsbDevice, OpenWhileOpenIsRefusedAndLeavesTheDeviceWorking) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  dev.Res = 0;
  lib.ClearCalls();
  EXPECT_FALSE(dev.OpenFTDI("OTHER"));
  EXPECT_TRUE(lib.Calls().empty());
  EXPECT_EQ(dev.FT_SN, "VARN41");
  EXPECT_TRUE(dev.SetBaudRate(19200));
}

TEST_F(UsbDevice, FailedOpensLeaveNoHandle) {
  EXPECT_FALSE(dev.OpenFTDI("varn41"));  // case counts
  EXPECT_FALSE(dev.OpenFTDI(""));
  EXPECT_FALSE(dev.Connected());
  EXPECT_EQ(dev.Res, uint32_t{USB_DEVICE_NOT_FOUND});
  // An open whose transfer sizes can't be set is closed again.
  lib.ParamStatus = USB_IO_ERROR;
  EXPECT_FALSE(dev.OpenFTDI("VARN41"));
  EXPECT_FALSE(dev.Connected());
  EXPECT_EQ(lib.OpenHandle(), 0u);
}

TEST_F(UsbDevice, FindMatchesExactlyAndListCountsCompleteEntries) {
  lib.ListSerials = {"<fail>", "varn41", "VARN41"};
  EXPECT_TRUE(dev.FindFTDI("VARN41"));
  EXPECT_FALSE(dev.FindFTDI("VARN4"));
  // A failed query is no match even for an empty serial number.
  lib.ListSerials = {"<fail>"};
  EXPECT_FALSE(dev.FindFTDI(""));
  lib.ListSerials = {"A", "B"};
  std::vector<std::string> sn, des;
  EXPECT_EQ(dev.ListFTDI(sn, des), 2);
  EXPECT_EQ(sn, (Strings{"A", "B"}));
  EXPECT_EQ(des, (Strings{"desc0", "desc1"}));
}

TEST_F(UsbDevice, ModemStatusBits) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.ModemStatus = 0x30;
  bool cts = false, dsr = false, ri = true, dcd = true;
  ASSERT_TRUE(dev.GetModemStatus(cts, dsr, ri, dcd));
  EXPECT_TRUE(cts);
  EXPECT_TRUE(dsr);
  EXPECT_FALSE(ri);
  EXPECT_FALSE(dcd);
}

// ---- writing ----

struct TWriteCase {
  const char* Name;
  int Count;
  std::vector<TFakeUsbLib::TWriteStep> Script;
  bool Result;
  std::vector<int> Offers;  // the byte counts offered, call by call
  int WriteCountAfter;
  int WritenCountAfter;
  size_t Sent;
};

void PrintTo(const TWriteCase& C, std::ostream* Os) { *Os << C.Name; }

class UsbWrite : public UsbDevice, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(UsbWrite, RetriesTheRestOrGivesUp) {
  const TWriteCase c = GetParam();
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.WriteScript.assign(c.Script.begin(), c.Script.end());
  dev.WriteGiveUpTries = 5;
  for (int i = 0; i < c.Count; ++i) dev.BuffWrite[i] = static_cast<uint8_t>(i * 7);
  dev.WriteCount = c.Count;
  lib.ClearCalls();
  EXPECT_EQ(dev.WriteFTDI(), c.Result);
  Strings offers;
  for (int n : c.Offers) offers.push_back("Write(" + std::to_string(n) + ")");
  EXPECT_EQ(lib.Calls(), offers);
  EXPECT_EQ(dev.WriteCount, c.WriteCountAfter);
  EXPECT_EQ(dev.WritenCount, c.WritenCountAfter);
  // What was taken is the buffer's start, in order, never repeated.
  const std::vector<uint8_t> sent = lib.Written();
  ASSERT_EQ(sent.size(), c.Sent);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], static_cast<uint8_t>(i * 7));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbWrite,
    ::testing::Values(
        TWriteCase{"All", 300, {{USB_OK, 300}}, true, {300}, 0, 300, 300},
        TWriteCase{"Partial", 300, {{USB_OK, 100}, {USB_OK, 200}}, true, {300, 200}, 0, 200, 300},
        TWriteCase{"ThreePieces",
                   2048,
                   {{USB_OK, 1000}, {USB_OK, 0}, {USB_OK, 1048}},
                   true,
                   {2048, 1048, 1048},
                   0,
                   1048,
                   2048},
        TWriteCase{
            "CallFails", 300, {{USB_OK, 100}, {USB_IO_ERROR, 50}}, false, {300, 200}, 150, 50, 150},
        TWriteCase{"NeverTaken", 10, {{USB_OK, 0}}, false, {10, 10, 10, 10, 10}, 10, 0, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the reader ----

TEST_F(UsbDevice, FiveThousandBytesArriveAsThreeChunksInOrder) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 256);
  lib.PushRx(data);
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  ASSERT_TRUE(PumpUntil([&] { return chunks.size() >= 3; }));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 2048u);
  EXPECT_EQ(chunks[1].size(), 2048u);
  EXPECT_EQ(chunks[2].size(), 904u);
  std::vector<uint8_t> all;
  for (auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(all, data);
}

TEST_F(UsbDevice, ReaderWakesAtOnceWhenADeviceOpens) {
  // The reader idles in long cycles while closed; an open must not wait for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lib.PushRx({1, 2, 3});
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }, 700));
  EXPECT_EQ(chunks[0], (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(UsbDevice, ReopenPollsOnlyTheNewHandle) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  const TUsbHandle first = lib.OpenHandle();
  ASSERT_TRUE(PumpUntil([&] { return lib.Polls > 0; }));
  dev.CloseFTDI();
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  EXPECT_NE(lib.OpenHandle(), first);
  lib.PushRx({5});
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }));
  EXPECT_EQ(chunks[0], std::vector<uint8_t>{5});
  EXPECT_EQ(lib.StaleCalls, 0);
}

// A closed device is not waited on at all.
TEST_F(UsbDevice, OnlyAnOpenDeviceIsPolled) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  ASSERT_TRUE(PumpUntil([&] { return lib.Polls > 0; }));
  dev.CloseFTDI();
  const int before = lib.Polls;
  PumpUntil([] { return false; }, 150);
  EXPECT_EQ(lib.Polls, before);
  EXPECT_EQ(lib.StaleCalls, 0);
}

TEST_F(UsbDevice, AChunkReadBeforeACloseNeverReachesTheNextOpen) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.PushRx({0xAA, 0xAA, 0xAA});
  // Without the GUI loop the read chunk waits in the GUI thread's queue.
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (lib.Reads == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(lib.Reads, 1);
  dev.CloseFTDI();
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.PushRx({0xBB});
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }));
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (std::vector<uint8_t>{0xBB}));
  EXPECT_EQ(lib.StaleCalls, 0);
}

// The reader hands a chunk over without waiting for the GUI thread: while
// that is busy, the reader goes on reading; the chunks arrive in order.
TEST_F(UsbDevice, TheReaderGoesOnWhileTheGuiThreadIsBusy) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  auto readsReach = [&](int N) {
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (lib.Reads < N && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return lib.Reads >= N;
  };
  lib.PushRx({1});
  ASSERT_TRUE(readsReach(1));
  lib.PushRx({2, 2});
  ASSERT_TRUE(readsReach(2));
  EXPECT_TRUE(chunks.empty());
  ASSERT_TRUE(PumpUntil([&] { return chunks.size() >= 2; }));
  EXPECT_EQ(chunks, (std::vector<std::vector<uint8_t>>{{1}, {2, 2}}));
}

// A GUI thread that falls far behind holds the reader back: no more than a
// bounded number of chunks waits for it in memory, the rest stays with the
// driver, and every byte still arrives in order once it catches up.
TEST_F(UsbDevice, TheReaderWaitsOnceTheGuiThreadIsFarBehind) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  const int n = TFTDI_Thread::kMaxChunksInFlight + 20;
  int pushed = 0;
  // One chunk at a time, each read before the next is pushed, until the
  // reader stops reading.
  for (; pushed < n; ++pushed)
    if (!PushAndSeeItRead(uint8_t(pushed), 500)) break;
  EXPECT_TRUE(chunks.empty());
  EXPECT_LE(pushed, TFTDI_Thread::kMaxChunksInFlight + 1);
  for (int i = pushed + 1; i < n; ++i) lib.PushRx({uint8_t(i)});
  ASSERT_TRUE(PumpUntil([&] {
    size_t bytes = 0;
    for (const auto& c : chunks) bytes += c.size();
    return bytes >= size_t(n);
  }));
  std::vector<uint8_t> all;
  for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  ASSERT_EQ(all.size(), size_t(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(all[size_t(i)], uint8_t(i));
}

// Up to 64 chunks the GUI thread has not taken yet go over without waiting
// for it; the reader waits only with the one it reads after them. Once the
// GUI thread has caught up, the reader reads as far ahead again.
TEST_F(UsbDevice, SixtyFourChunksGoOverWithoutWaitingEachTimeTheGuiThreadFallsBehind) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  const int ahead = 64 + 1;  // the last one read is waited with
  int pushed = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < ahead; ++i, ++pushed)
      ASSERT_TRUE(PushAndSeeItRead(uint8_t(pushed), 3000)) << "round " << round << ", chunk " << i;
    EXPECT_EQ(chunks.size(), size_t(round * ahead));
    ASSERT_TRUE(PumpUntil([&] { return chunks.size() == size_t(pushed); }));
  }
  for (int i = 0; i < pushed; ++i) EXPECT_EQ(chunks[size_t(i)], std::vector<uint8_t>{uint8_t(i)});
}

// Chunks dropped because their device was closed before the GUI thread
// took them count as taken: after more of them than the reader lets wait
// for the GUI thread, a later chunk still goes over without waiting.
TEST_F(UsbDevice, ChunksDroppedByClosesDoNotMakeTheReaderWaitLater) {
  for (int i = 0; i < TFTDI_Thread::kMaxChunksInFlight + 8; ++i) {
    ASSERT_TRUE(dev.OpenFTDI("VARN41"));
    ASSERT_TRUE(PushAndSeeItRead(uint8_t(i), 3000)) << "chunk " << i;
    dev.CloseFTDI();
    lib.ClearRx();
    // The GUI thread takes the chunk of the closed device: it goes nowhere.
    PumpUntil([] { return false; }, 3);
  }
  EXPECT_TRUE(chunks.empty());
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  ASSERT_TRUE(PushAndSeeItRead(0xA1, 3000));
  // The reader did not stay with the first chunk to wait for the GUI thread.
  EXPECT_TRUE(PushAndSeeItRead(0xA2, 3000));
  ASSERT_TRUE(PumpUntil([&] { return chunks.size() >= 2; }));
  EXPECT_EQ(chunks, (std::vector<std::vector<uint8_t>>{{0xA1}, {0xA2}}));
}

// The reader sleeps in the library until bytes come instead of asking
// every millisecond: each wait may last tens of milliseconds.
TEST_F(UsbDevice, TheReaderSleepsInTheLibraryBetweenChunks) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  ASSERT_TRUE(PumpUntil([&] { return lib.Polls > 0; }));
  lib.PushRx({1, 2, 3});
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }));
  EXPECT_EQ(chunks[0], (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_GE(lib.ShortestWaitMs.load(), 20u);
}

// Holds the reader inside its next wait in the library for the life of the
// scope.
struct THeldWait {
  explicit THeldWait(TFakeUsbLib& Lib) : L(Lib) { L.Hold(); }
  ~THeldWait() { L.Release(EndStatus); }
  bool Entered() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!L.InHeldWait() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return L.InHeldWait();
  }
  TFakeUsbLib& L;
  uint32_t EndStatus = USB_OK;
};

TEST_F(UsbDevice, WritesAndSettingsGoOnWhileTheReaderWaits) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  THeldWait held(lib);
  ASSERT_TRUE(held.Entered());
  const std::vector<uint8_t> frame = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};
  std::copy(frame.begin(), frame.end(), dev.BuffWrite.begin());
  dev.WriteCount = static_cast<int>(frame.size());
  // On a thread of its own, so that a write stuck behind the wait fails
  // the test instead of hanging it.
  auto wrote =
      std::async(std::launch::async, [&] { return dev.WriteFTDI() && dev.SetBaudRate(19200); });
  if (wrote.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    lib.Release(USB_OK);  // lets the stuck write end
    FAIL() << "the write waited for the reader";
  }
  EXPECT_TRUE(wrote.get());
  EXPECT_TRUE(lib.InHeldWait());  // the wait was still going on
  EXPECT_EQ(lib.Written(), frame);
}

// A library whose wait outlives a close (and reports an error for it)
// must not touch the device opened next.
TEST_F(UsbDevice, AWaitThatEndsAfterACloseAndReopenLeavesTheNewDeviceAlone) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  const TUsbHandle first = lib.OpenHandle();
  THeldWait held(lib);
  ASSERT_TRUE(held.Entered());
  auto reopened =
      std::async(std::launch::async, [&] { return dev.CloseFTDI() && dev.OpenFTDI("VARN41"); });
  if (reopened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    lib.Release(USB_OK);
    FAIL() << "the close waited for the reader";
  }
  ASSERT_TRUE(reopened.get());
  const TUsbHandle second = lib.OpenHandle();
  ASSERT_NE(second, first);
  lib.PushRx({7, 8});
  lib.Release(USB_IO_ERROR);  // the old wait ends with an error
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }));
  EXPECT_EQ(chunks[0], (std::vector<uint8_t>{7, 8}));
  EXPECT_TRUE(dev.Connected());
  EXPECT_EQ(lib.OpenHandle(), second);
  const Strings calls = lib.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Close(" + std::to_string(second) + ")"), 0);
  EXPECT_EQ(lib.StaleCalls, 0);
}

// A failed queue poll or a failed read: either closes the device. The
// owner sees it closed only once the library has let go of the chip: the
// reader's close is no longer at work on the old handle when the owner
// opens again.
class UsbReaderError : public UsbDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(UsbReaderError, ClosesTheDeviceSilently) {
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  const TUsbHandle h = lib.OpenHandle();
  std::atomic<int> closedWhileDisconnected{0};
  lib.OnClose = [&] { closedWhileDisconnected += dev.Connected() ? 0 : 1; };
  (GetParam() ? lib.ReadError : lib.QueueError) = USB_IO_ERROR;
  lib.PushRx({1, 2});
  ASSERT_TRUE(PumpUntil([&] { return !dev.Connected(); }));
  EXPECT_EQ(lib.OpenHandle(), 0u);
  EXPECT_EQ(closedWhileDisconnected, 0) << "Connected turned False before the library's close";
  lib.OnClose = nullptr;
  const Strings calls = lib.Calls();
  EXPECT_EQ(calls.back(), "Close(" + std::to_string(h) + ")");
  // No callback was made in the failing cycle, and nothing follows.
  PumpUntil([] { return false; }, 30);
  EXPECT_TRUE(chunks.empty());
  EXPECT_EQ(lib.StaleCalls, 0);
  // The next open works as usual.
  lib.ClearRx();
  ASSERT_TRUE(dev.OpenFTDI("VARN41"));
  lib.PushRx({9});
  ASSERT_TRUE(PumpUntil([&] { return !chunks.empty(); }));
  EXPECT_EQ(chunks[0], std::vector<uint8_t>{9});
}

INSTANTIATE_TEST_SUITE_P(Ways, UsbReaderError, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Read" : "QueueStatus"; });

}  // namespace
