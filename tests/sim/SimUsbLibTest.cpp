// The simulated USB library behaves like a driver library with one device.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "sim/SimUsbLib.h"
#include "tests/sim/SimTestUtil.h"

namespace {

// The 7-byte request the tests send; the device answers it with a 9-byte reply, as the first test
// below reads it back.
const TBytes kVersionReq = {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55};

// One row of the open table: the serial passed to OpenBySerial and the status it must return.
struct TOpenCase {
  const char* Serial;
  uint32_t Status;
};
// Lets gtest name a failing row by its serial and expected status instead of its raw bytes.
void PrintTo(const TOpenCase& c, std::ostream* os) {
  *os << "serial \"" << c.Serial << "\" -> status " << c.Status;
}

class SimUsbOpen : public ::testing::TestWithParam<TOpenCase> {};

TEST_P(SimUsbOpen, MatchesTheSerialExactly) {
  TSimDevice dev;
  TSimUsbLib lib(dev);
  // Starting at 123 proves OpenBySerial writes the handle on failure too: a failed open must leave
  // 0, a successful one a nonzero value.
  TUsbHandle h = 123;
  EXPECT_EQ(lib.OpenBySerial(GetParam().Serial, &h), GetParam().Status);
  EXPECT_EQ(h != 0, GetParam().Status == USB_OK);
}

// Only the exact serial opens: a case change, the empty string, a prefix, a longer string and a
// trailing space all fail.
INSTANTIATE_TEST_SUITE_P(Serials, SimUsbOpen,
                         ::testing::Values(TOpenCase{"VARN41", USB_OK},
                                           TOpenCase{"varn41", USB_DEVICE_NOT_FOUND},
                                           TOpenCase{"", USB_DEVICE_NOT_FOUND},
                                           TOpenCase{"VARN4", USB_DEVICE_NOT_FOUND},
                                           TOpenCase{"VARN411", USB_DEVICE_NOT_FOUND},
                                           TOpenCase{"VARN41 ", USB_DEVICE_NOT_FOUND}));

TEST(SimUsbLib, OneOpenAtATimeAndStaleHandlesAreInvalid) {
  TSimDevice dev;
  TSimUsbLib lib(dev);
  TUsbHandle h1 = 0, h2 = 0;
  ASSERT_EQ(lib.OpenBySerial("VARN41", &h1), USB_OK);
  // A second open while the first is held fails and leaves h2 at 0.
  EXPECT_NE(lib.OpenBySerial("VARN41", &h2), USB_OK);
  EXPECT_EQ(h2, 0u);
  EXPECT_EQ(lib.Close(h1), USB_OK);
  // The second close finds the handle already stale.
  EXPECT_EQ(lib.Close(h1), USB_INVALID_HANDLE);
  ASSERT_EQ(lib.OpenBySerial("VARN41", &h2), USB_OK);
  // The reopen hands out a new value, so the stale h1 cannot reach the new open.
  EXPECT_NE(h1, h2);
  uint32_t n = 0, w = 0;
  uint8_t b[8];
  // Every call on an old, a null or a made-up handle fails the same way.
  for (TUsbHandle bad : {h1, TUsbHandle{0}, h2 + 77}) {
    // h1 is stale, 0 is null and h2 + 77 was never handed out.
    EXPECT_EQ(lib.GetQueueStatus(bad, &n), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.WaitForRx(bad, 10, &n), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.Read(bad, b, 8, &n), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.Write(bad, kVersionReq.data(), 7, &w), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.SetBaudRate(bad, 19200), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.SetTimeouts(bad, 2, 2), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.SetUSBParameters(bad, 2048, 2048), USB_INVALID_HANDLE);
    EXPECT_EQ(lib.Close(bad), USB_INVALID_HANDLE);
  }
  // The stale handle's write never reached the device.
  EXPECT_TRUE(dev.Requests().empty());
  // Only the two successful opens count, not the refused one.
  EXPECT_EQ(lib.OpenCount(), 2);
}

// A library whose device has been opened.
class SimUsbLibOpened : public ::testing::Test {
 protected:
  // Every test of this fixture starts with the device open in h; a failed open stops the test in
  // SetUp.
  void SetUp() override { ASSERT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK); }
  TFakeClock clock;
  // dev is declared after clock because it takes it, and members are built in declaration order.
  TSimDevice dev{clock};
  TSimUsbLib lib{dev};
  TUsbHandle h = 0;
  // w and n receive the byte counts that writes, reads and queue queries report.
  uint32_t w = 0, n = 0;
};

TEST_F(SimUsbLibOpened, WriteFeedsTheDeviceAndReadReturnsAtMostWant) {
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  EXPECT_EQ(w, 7u);
  ASSERT_EQ(lib.GetQueueStatus(h, &n), USB_OK);
  // After the single 7-byte write, the whole 9-byte reply is already queued.
  EXPECT_EQ(n, 9u);
  uint8_t buf[16] = {};
  // Read takes at most the 4 bytes asked for, leaving 5 of the 9.
  ASSERT_EQ(lib.Read(h, buf, 4, &n), USB_OK);
  EXPECT_EQ(TBytes(buf, buf + n), (TBytes{0xC0, 0x03, 0x01, 0x02}));
  // Asking for 16 returns only the 5 that remain.
  ASSERT_EQ(lib.Read(h, buf, 16, &n), USB_OK);
  EXPECT_EQ(TBytes(buf, buf + n), (TBytes{0x01, 0x51, 0x30, 0x63, 0x55}));
  // Nothing left: a read times out with 0 bytes, which is success.
  ASSERT_EQ(lib.Read(h, buf, 16, &n), USB_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(SimUsbLibOpened, DisconnectFaultIsAnIoErrorUntilReopened) {
  // With the Disconnect fault the write succeeds but only 4 bytes of the reply arrive; once they
  // are read, every call on the handle is an I/O error.
  dev.SetFault(0x01, {TSimFaultKind::Disconnect});
  uint8_t buf[16];
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  ASSERT_EQ(lib.GetQueueStatus(h, &n), USB_OK);
  ASSERT_EQ(n, 4u);
  ASSERT_EQ(lib.Read(h, buf, n, &n), USB_OK);
  EXPECT_EQ(lib.GetQueueStatus(h, &n), USB_IO_ERROR);
  EXPECT_EQ(lib.Read(h, buf, 16, &n), USB_IO_ERROR);
  EXPECT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_IO_ERROR);
  EXPECT_EQ(lib.GetQueueStatus(h, &n), USB_IO_ERROR);
  // Close still succeeds on the broken link, and after a reopen the full 9-byte reply comes back.
  EXPECT_EQ(lib.Close(h), USB_OK);
  ASSERT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK);
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  ASSERT_EQ(lib.GetQueueStatus(h, &n), USB_OK);
  EXPECT_EQ(n, 9u);
}

TEST(SimUsbLib, UnplugAndPlugBack) {
  TSimDevice dev;
  TSimUsbLib lib(dev);
  // Starting at 9 proves ListCount writes the count.
  uint32_t count = 9;
  std::string text;
  ASSERT_EQ(lib.ListCount(&count), USB_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(lib.ListSerial(0, &text), USB_OK);
  EXPECT_EQ(text, "VARN41");
  // Index 1 is past the single device.
  EXPECT_EQ(lib.ListSerial(1, &text), USB_DEVICE_NOT_FOUND);
  TUsbHandle h = 0;
  ASSERT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK);
  // Unplugging breaks the open handle and empties the list, yet closing that handle still
  // succeeds.
  lib.SetAttached(false);
  uint32_t n = 0;
  EXPECT_EQ(lib.GetQueueStatus(h, &n), USB_IO_ERROR);
  ASSERT_EQ(lib.ListCount(&count), USB_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lib.Close(h), USB_OK);
  EXPECT_EQ(lib.OpenBySerial("VARN41", &h), USB_DEVICE_NOT_FOUND);
  lib.SetAttached(true);
  EXPECT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK);
}

TEST_F(SimUsbLibOpened, OpenForgetsWhatTheLastOpenLeftBehind) {
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  // These 3 bytes start a second request that is never finished, left behind with the unread
  // reply.
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 3, &w), USB_OK);  // half a request
  ASSERT_EQ(lib.Close(h), USB_OK);
  ASSERT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK);
  ASSERT_EQ(lib.GetQueueStatus(h, &n), USB_OK);
  // The reopen starts empty: neither the unread reply nor the half request leaves a byte.
  EXPECT_EQ(n, 0u);
}

TEST_F(SimUsbLibOpened, SettingsAreCheckedAndKept) {
  EXPECT_EQ(lib.SetUSBParameters(h, 2048, 2048), USB_OK);
  EXPECT_EQ(lib.SetBaudRate(h, 19200), USB_OK);
  // Out-of-range values are refused: baud 0, and in SetDataCharacteristics a first argument of 9,
  // a second of 1 or a third of 5.
  EXPECT_EQ(lib.SetBaudRate(h, 0), USB_INVALID_PARAMETER);
  EXPECT_EQ(lib.SetDataCharacteristics(h, 8, 0, 0), USB_OK);
  EXPECT_EQ(lib.SetDataCharacteristics(h, 9, 0, 0), USB_INVALID_PARAMETER);
  EXPECT_EQ(lib.SetDataCharacteristics(h, 8, 1, 0), USB_INVALID_PARAMETER);
  EXPECT_EQ(lib.SetDataCharacteristics(h, 8, 0, 5), USB_INVALID_PARAMETER);
  EXPECT_EQ(lib.SetLatencyTimer(h, 2), USB_OK);
  EXPECT_EQ(lib.SetTimeouts(h, 2, 2), USB_OK);
  uint8_t lat = 0;
  EXPECT_EQ(lib.GetLatencyTimer(h, &lat), USB_OK);
  EXPECT_EQ(lat, 2);
  // Refused calls changed nothing, so the kept settings are those of the accepted ones.
  const TSimUsbLib::TSettings s = lib.Settings();
  EXPECT_EQ(s.InSize, 2048u);
  EXPECT_EQ(s.BaudRate, 19200u);
  EXPECT_EQ(s.DataBits, 8);
  EXPECT_EQ(s.StopBits, 0);
  EXPECT_EQ(s.Parity, 0);
  EXPECT_EQ(s.ReadTimeoutMs, 2u);
  EXPECT_EQ(s.WriteTimeoutMs, 2u);
}

TEST_F(SimUsbLibOpened, WriteLimitAndParameterFailure) {
  // Starting at 99 proves that a write refused by a limit of 0 reports 0 bytes.
  w = 99;
  lib.SetWriteLimit(0);
  EXPECT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  EXPECT_EQ(w, 0u);
  // With a limit of 3 each write takes at most 3 bytes and the caller sends the rest: 3 + 3 + 1
  // make the 7-byte request.
  lib.SetWriteLimit(3);
  EXPECT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(lib.Write(h, kVersionReq.data() + 3, 4, &w), USB_OK);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(lib.Write(h, kVersionReq.data() + 6, 1, &w), USB_OK);
  // The split request, once complete, is answered like a whole one: the device holds its 9-byte
  // reply.
  EXPECT_EQ(dev.PendingOutput(), 9u);
  // From here SetUSBParameters fails with an I/O error on a valid handle.
  lib.SetFailParameters(true);
  EXPECT_EQ(lib.SetUSBParameters(h, 2048, 2048), USB_IO_ERROR);
}

}  // namespace

namespace {

// ---- waiting for received bytes ----

// A wait that nothing ends runs for the whole time-out; these are long
// enough that a wait ending by them shows that nothing woke it.
constexpr uint32_t kLongWaitMs = 30000;

// How a WaitForRx on another thread ended: its status and the byte count it reported.
struct TWaitEnd {
  uint32_t Status;
  uint32_t Bytes;
};

// What a wait on another thread ends with after Act(lib, dev, handle).
TWaitEnd WaitAcross(const std::function<void(TSimUsbLib&, TSimDevice&, TUsbHandle)>& Act,
                    const std::function<void(TSimDevice&)>& Prepare = nullptr) {
  TSimDevice dev;
  // Prepare runs before the library wraps the device, so a fault it sets is in place from the open
  // on.
  if (Prepare) Prepare(dev);
  TSimUsbLib lib(dev);
  TUsbHandle h = 0;
  EXPECT_EQ(lib.OpenBySerial("VARN41", &h), USB_OK);
  std::promise<void> started;
  auto waited = std::async(std::launch::async, [&] {
    // Set just before the wait begins, so Act never runs before the waiting thread exists.
    started.set_value();
    TWaitEnd end{0, 0};
    end.Status = lib.WaitForRx(h, kLongWaitMs, &end.Bytes);
    return end;
  });
  started.get_future().wait();
  // Gives the wait time to fall asleep; the outcome is the same if it has
  // not yet, only the wake then goes untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Act runs on this thread while the other one waits.
  Act(lib, dev, h);
  // A wait that missed its wake would run out the long time-out: fail
  // instead of waiting that long.
  if (waited.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the wait did not end";
    // Closing the handle ends the stuck wait, so waited.get() below returns rather than hanging
    // for kLongWaitMs.
    lib.Close(h);
  }
  return waited.get();
}

TEST(SimUsbWait, EndsWithTheBytesOfAReplyOrWithAnErrorWhenTheDeviceGoes) {
  // A reply that a write from another thread makes.
  TWaitEnd e = WaitAcross([](TSimUsbLib& lib, TSimDevice&, TUsbHandle h) {
    uint32_t w = 0;
    lib.Write(h, kVersionReq.data(), 7, &w);
  });
  EXPECT_EQ(e.Status, uint32_t{USB_OK});
  // The write from this thread wakes the wait with the whole 9-byte reply.
  EXPECT_EQ(e.Bytes, 9u);
  // The close of the handle.
  e = WaitAcross([](TSimUsbLib& lib, TSimDevice&, TUsbHandle h) { lib.Close(h); });
  // A closed handle ends the wait as invalid with no bytes.
  EXPECT_EQ(e.Status, uint32_t{USB_INVALID_HANDLE});
  EXPECT_EQ(e.Bytes, 0u);
  // The device unplugged.
  e = WaitAcross([](TSimUsbLib& lib, TSimDevice&, TUsbHandle) { lib.SetAttached(false); });
  // Unplugging ends the wait as an I/O error with no bytes.
  EXPECT_EQ(e.Status, uint32_t{USB_IO_ERROR});
  EXPECT_EQ(e.Bytes, 0u);
  // A late reply comes due by itself: nothing wakes the wait for it.
  e = WaitAcross(
      [](TSimUsbLib& lib, TSimDevice&, TUsbHandle h) {
        uint32_t w = 0;
        lib.Write(h, kVersionReq.data(), 7, &w);
      },
      [](TSimDevice& dev) {
        dev.SetFault(0x01, {TSimFaultKind::Late, 1, 30});
      });
  // The wait ends with all 9 bytes long before kLongWaitMs, though no call on the library followed
  // the write.
  EXPECT_EQ(e.Status, uint32_t{USB_OK});
  EXPECT_EQ(e.Bytes, 9u);
}

TEST_F(SimUsbLibOpened, AWaitReturnsAtOnceWithWhatIsThereAndTakesNothing) {
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  // A wait only reports: two waits in a row both see the 9 bytes, and the read that follows still
  // gets all of them.
  ASSERT_EQ(lib.WaitForRx(h, kLongWaitMs, &n), USB_OK);
  EXPECT_EQ(n, 9u);
  ASSERT_EQ(lib.WaitForRx(h, kLongWaitMs, &n), USB_OK);
  EXPECT_EQ(n, 9u);
  uint8_t buf[16];
  ASSERT_EQ(lib.Read(h, buf, 16, &n), USB_OK);
  EXPECT_EQ(n, 9u);
  // Nothing waiting: the time-out ends the wait with nothing, as success.
  ASSERT_EQ(lib.WaitForRx(h, 1, &n), USB_OK);
  // A 1 ms wait with nothing queued returns 0 bytes and USB_OK.
  EXPECT_EQ(n, 0u);
}

TEST_F(SimUsbLibOpened, AWaitAfterTheHalfReplyOfADisconnectIsAnIoError) {
  dev.SetFault(0x01, {TSimFaultKind::Disconnect});
  ASSERT_EQ(lib.Write(h, kVersionReq.data(), 7, &w), USB_OK);
  ASSERT_EQ(lib.WaitForRx(h, kLongWaitMs, &n), USB_OK);
  // The wait returns at once with the 4 bytes that came before the disconnect.
  ASSERT_EQ(n, 4u);
  uint8_t buf[16];
  ASSERT_EQ(lib.Read(h, buf, n, &n), USB_OK);
  // With those read, the next wait fails at once instead of running out kLongWaitMs.
  EXPECT_EQ(lib.WaitForRx(h, kLongWaitMs, &n), USB_IO_ERROR);
}

}  // namespace
