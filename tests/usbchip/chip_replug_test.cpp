// The libftdi1 backend and the USB device over the model chip: the calls
// of the device's owner while the reader waits on the chip, the kernel's
// serial driver, and a cable pulled and plugged back.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "link/transports/UsbTransport.h"
#include "platform/LibFtdiBackend.h"
#include "tests/usbchip/ChipRig.h"

namespace {

struct TOwnerCall {
  const char* Name;
  std::function<uint32_t(TLibFtdiBackend&, TUsbHandle)> Call;
};

// Every call the device's owner makes on an open device (the GUI thread
// makes them) goes on while the reader is inside a bulk-in transfer that
// does not end: none of them waits for the receive side.
TEST_F(UsbChip, NoOwnerCallWaitsForAReaderInsideATransfer) {
  const uint8_t bytes[] = {0xF0, 0x0F, 0x01, 0x00, 0x55};
  const TOwnerCall calls[] = {
      {"SetUSBParameters", [](auto& L, auto H) { return L.SetUSBParameters(H, 2048, 2048); }},
      {"SetBaudRate", [](auto& L, auto H) { return L.SetBaudRate(H, 19200); }},
      {"SetDataCharacteristics",
       [](auto& L, auto H) { return L.SetDataCharacteristics(H, 8, 0, 0); }},
      {"SetLatencyTimer", [](auto& L, auto H) { return L.SetLatencyTimer(H, 2); }},
      {"GetLatencyTimer",
       [](auto& L, auto H) {
         uint8_t ms = 0;
         return L.GetLatencyTimer(H, &ms);
       }},
      {"SetTimeouts", [](auto& L, auto H) { return L.SetTimeouts(H, 2, 2); }},
      {"Write",
       [&](auto& L, auto H) {
         uint32_t n = 0;
         return L.Write(H, bytes, sizeof bytes, &n);
       }},
      {"SetDtr", [](auto& L, auto H) { return L.SetDtr(H, true); }},
      {"SetRts", [](auto& L, auto H) { return L.SetRts(H, true); }},
      {"GetModemStatus",
       [](auto& L, auto H) {
         uint32_t st = 0;
         return L.GetModemStatus(H, &st);
       }},
      {"ResetDevice", [](auto& L, auto H) { return L.ResetDevice(H); }},
  };
  {
    TLibFtdiBackend lib;
    TUsbHandle h = 0;
    ASSERT_EQ(lib.OpenBySerial("VARN41", &h), uint32_t{USB_OK});
    Chip.HoldBulkIn();
    auto reader = std::async(std::launch::async, [&] {
      uint32_t n = 0;
      return lib.WaitForRx(h, 60000, &n);
    });
    ASSERT_TRUE(SleepUntil([&] { return Chip.InHeldBulkIn(); }));
    std::string waited;
    for (const TOwnerCall& c : calls) {
      auto done = std::async(std::launch::async, [&] { return c.Call(lib, h); });
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        waited = c.Name;
        Chip.ReleaseBulkIn();  // lets the stuck call end
        break;
      }
      EXPECT_EQ(done.get(), uint32_t{USB_OK}) << c.Name;
      EXPECT_TRUE(Chip.InHeldBulkIn()) << c.Name;
    }
    EXPECT_EQ(waited, "") << "waited for the reader";
    Chip.ReleaseBulkIn();
    EXPECT_EQ(lib.Close(h), uint32_t{USB_OK});
    EXPECT_NE(reader.get(), uint32_t{USB_OK});
  }
  ExpectAllGivenBack();
}

// The chip belongs to the kernel's serial driver (its tty) whenever the
// program does not hold it: after a close, and when the backend goes with
// the device still open.
TEST_F(UsbChip, TheKernelDriverGetsTheChipBackWhenTheProgramLetsGo) {
  {
    TLibFtdiBackend lib;
    TUsbHandle h = 0;
    ASSERT_EQ(lib.OpenBySerial("VARN41", &h), uint32_t{USB_OK});
    EXPECT_FALSE(Chip.KernelDriverBound());
    EXPECT_EQ(lib.Close(h), uint32_t{USB_OK});
    EXPECT_TRUE(Chip.KernelDriverBound());
    ASSERT_EQ(lib.OpenBySerial("VARN41", &h), uint32_t{USB_OK});
    EXPECT_FALSE(Chip.KernelDriverBound());
  }
  EXPECT_TRUE(Chip.KernelDriverBound());
  ExpectAllGivenBack();
}

// A cable pulled and plugged back, five times, with the data-exchange
// window's way of reconnecting (an open on every tick while not
// connected): the device closes itself when the chip goes, nothing polls
// the chip while it is away, the old handle is never used again, and data
// flow on the new open at once.
TEST_F(UsbChip, ACablePulledAndPluggedBackComesBackToWork) {
  {
    std::vector<uint8_t> got;
    TLibFtdiBackend lib;
    TUsbTransport usb(
        lib, [&](TBuff_Read& B, int& N) { got.insert(got.end(), B.begin(), B.begin() + N); });
    ASSERT_TRUE(usb.Open("VARN41", 19200));
    for (uint8_t cycle = 1; cycle <= 5; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      const std::vector<uint8_t> hello = {cycle, 0xA5, cycle};
      got.clear();
      Peer.Queue(hello);
      ASSERT_TRUE(PumpUntil([&] { return got.size() >= hello.size(); }));
      EXPECT_EQ(got, hello);

      Chip.SetAttached(false);
      ASSERT_TRUE(PumpUntil([&] { return !usb.Connected(); }));
      const auto away = Chip.Counts();
      for (int tick = 0; tick < 10; ++tick) {
        EXPECT_FALSE(usb.Open("VARN41", 19200));
        PumpUntil([] { return false; }, 5);
      }
      const auto stillAway = Chip.Counts();
      EXPECT_EQ(stillAway.InTransfers, away.InTransfers) << "the chip was polled while away";
      EXPECT_EQ(stillAway.DeadCalls, away.DeadCalls) << "the old handle was used again";

      Chip.SetAttached(true);
      ASSERT_TRUE(usb.Open("VARN41", 19200));
      got.clear();
      Peer.Queue(hello);
      ASSERT_TRUE(PumpUntil([&] { return got.size() >= hello.size(); }));
      EXPECT_EQ(got, hello);
      EXPECT_EQ(Chip.Counts().DeadCalls, away.DeadCalls) << "the old handle was used again";
    }
    usb.Close();
    EXPECT_TRUE(Chip.KernelDriverBound());
  }
  ExpectAllGivenBack();
}

}  // namespace
