// The libftdi1 backend and the USB device over the real libftdi1 with a
// model chip in place of libusb: writes longer than the chip's transmit
// buffer, a stream and bursts on the receive side, and a close during a
// stream.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>

#include "link/transports/UsbTransport.h"
#include "platform/LibFtdiBackend.h"
#include "tests/usbchip/ChipRig.h"

// libusb's header uses zero-sized arrays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop

namespace {

// The received side of a transport: every byte, the chunks they came in,
// and how far the chip's receive line ran ahead of the program when each
// chunk arrived.
struct TReceived {
  std::vector<uint8_t> Bytes;
  uint64_t Chunks = 0;
  uint64_t MostBehind = 0;  // bytes in on the line, not yet handed to the program
  void Take(const uint8_t* Data, size_t Size) {
    ++Chunks;
    Bytes.insert(Bytes.end(), Data, Data + Size);
    const uint64_t in = TModelChip::Get().Counts().RxFromDevice;
    MostBehind = std::max<uint64_t>(MostBehind, in > Bytes.size() ? in - Bytes.size() : 0);
  }
};

std::vector<uint8_t> Pattern(size_t N) {
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; ++i) v[i] = PatternByte(i);
  return v;
}

// The model must be what libftdi1 reaches: the program's own libusb
// functions are found before the library's.
TEST(UsbChipSetup, LibftdiReachesTheModelChip) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "libusb_bulk_transfer"),
            reinterpret_cast<void*>(&libusb_bulk_transfer));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "libusb_control_transfer"),
            reinterpret_cast<void*>(&libusb_control_transfer));
  TLinePeer peer;
  TModelChip::Get().Reset(&peer);
  {
    TLibFtdiBackend lib;
    uint32_t n = 0;
    ASSERT_EQ(lib.ListCount(&n), uint32_t{USB_OK});
    EXPECT_EQ(n, 1u);
    std::string sn;
    ASSERT_EQ(lib.ListSerial(0, &sn), uint32_t{USB_OK});
    EXPECT_EQ(sn, "VARN41");
  }
  TModelChip::Get().SetPeer(nullptr);
}

// ---- writes ----

struct TWriteCase {
  size_t Size;
  uint32_t Baud;
};

void PrintTo(const TWriteCase& C, std::ostream* Os) { *Os << C.Size << " bytes at " << C.Baud; }

class UsbChipWrite : public UsbChip, public ::testing::WithParamInterface<TWriteCase> {};

// The chip takes what its transmit buffer has room for; each write call
// that times out reports that much, and the device object offers the
// rest: the whole frame reaches the device, over several calls.
TEST_P(UsbChipWrite, AFrameLongerThanTheTransmitBufferArrivesWhole) {
  const TWriteCase c = GetParam();
  {
    TLibFtdiBackend lib;
    TUsbTransport usb(lib, [](TBuff_Read&, int&) {});
    ASSERT_TRUE(usb.Open("VARN41", static_cast<int>(c.Baud)));
    EXPECT_NEAR(Chip.BaudRate(), c.Baud, c.Baud / 100);
    EXPECT_EQ(Chip.LatencyMs(), 2);
    const std::vector<uint8_t> frame = Pattern(c.Size);
    EXPECT_TRUE(usb.Write(frame.data(), static_cast<int>(frame.size())));
    EXPECT_EQ(usb.Device().WriteCount, 0);
    ASSERT_TRUE(SleepUntil([&] { return Peer.GotSize() >= frame.size(); }))
        << Peer.GotSize() << " of " << frame.size() << " bytes reached the device";
    EXPECT_TRUE(Peer.Got() == frame) << "the device got other bytes";
    const auto counts = Chip.Counts();
    EXPECT_GT(counts.OutTransfers, 1u);
    EXPECT_GT(counts.OutTimeouts, 0u);  // the time-outs did move bytes
  }
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Table, UsbChipWrite,
                         ::testing::Values(TWriteCase{163, 19200}, TWriteCase{163, 115200},
                                           TWriteCase{2048, 19200}, TWriteCase{2048, 115200}));

// ---- receiving ----

struct TStreamCase {
  uint32_t Baud;
  size_t Size;
};

void PrintTo(const TStreamCase& C, std::ostream* Os) { *Os << C.Size << " bytes at " << C.Baud; }

class UsbChipStream : public UsbChip, public ::testing::WithParamInterface<TStreamCase> {};

// A steady stream through the device object's reader: every byte arrives,
// in order, and what each bulk-in transfer brought goes on at once, not
// held until more transfers have filled a buffer (a read that collects
// until it has a buffer full makes one chunk of dozens of transfers).
// However late the machine lets the reader run, it makes a chunk of every
// transfer that brought data.
TEST_P(UsbChipStream, EveryByteArrivesInOrderAndSoon) {
  const TStreamCase c = GetParam();
  {
    TReceived got;
    TLibFtdiBackend lib;
    TUsbTransport usb(lib, [&](TBuff_Read& B, int& N) { got.Take(B.data(), size_t(N)); });
    ASSERT_TRUE(usb.Open("VARN41", static_cast<int>(c.Baud)));
    Peer.Stream(c.Size);
    ASSERT_TRUE(PumpUntil([&] { return got.Bytes.size() >= c.Size; }))
        << got.Bytes.size() << " of " << c.Size << " bytes arrived";
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(got.Bytes.size(), c.Size);
    EXPECT_TRUE(got.Bytes == Pattern(c.Size)) << "bytes lost or out of order";
    EXPECT_GE(got.Chunks, Chip.Counts().InWithData) << "bytes held back for later transfers";
    usb.Close();
  }
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Table, UsbChipStream,
                         ::testing::Values(TStreamCase{19200, 3000}, TStreamCase{115200, 12000}));

// A reader that comes late finds the chip holding several packets: one
// bulk-in transfer carries many of them, each behind its own two status
// bytes, and only the data reach the program. The model holds the reader's
// transfer until the whole burst is in the chip; 5000 bytes also fill
// whole transfers (32 packets each).
class UsbChipLateReader : public UsbChip, public ::testing::WithParamInterface<TStreamCase> {};

TEST_P(UsbChipLateReader, ManyPacketsInOneTransferLeaveTheirStatusBytesBehind) {
  const TStreamCase c = GetParam();
  {
    TReceived got;
    TLibFtdiBackend lib;
    TUsbTransport usb(lib, [&](TBuff_Read& B, int& N) { got.Take(B.data(), size_t(N)); });
    ASSERT_TRUE(usb.Open("VARN41", static_cast<int>(c.Baud)));
    Chip.HoldBulkIn();
    // A failed step below must not leave the reader held: the close waits for it.
    struct TLetGo {
      TModelChip& C;
      ~TLetGo() { C.ReleaseBulkIn(); }
    } letGo{Chip};
    ASSERT_TRUE(SleepUntil([&] { return Chip.InHeldBulkIn(); }));
    Peer.Stream(c.Size);
    ASSERT_TRUE(SleepUntil([&] { return Chip.Counts().RxFromDevice >= c.Size; }));
    Chip.ReleaseBulkIn();
    ASSERT_TRUE(PumpUntil([&] { return got.Bytes.size() >= c.Size; }))
        << got.Bytes.size() << " of " << c.Size << " bytes arrived";
    // The first transfer took all it could: the burst, or as many packets
    // as the device's 2048-byte transfers hold.
    EXPECT_GE(Chip.Counts().MostInPackets, std::min<uint64_t>(c.Size / TModelChip::kPacketData,
                                                              kBuffSize / TModelChip::kPacket));
    EXPECT_EQ(got.Bytes.size(), c.Size);
    EXPECT_TRUE(got.Bytes == Pattern(c.Size)) << "status bytes in the data, or bytes lost";
    usb.Close();
  }
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Table, UsbChipLateReader,
                         ::testing::Values(TStreamCase{19200, 1000}, TStreamCase{921600, 5000}));

// The backend used as the device object's reader uses it, with a short
// wait: bursts of 100 bytes begin at the last bulk-in transfer of a wait,
// whose short time-out ends it after the first packet. A transfer that
// times out having moved bytes keeps them.
TEST_F(UsbChip, BurstsAtTheEndOfAWaitLoseNothing) {
  constexpr uint32_t kWaitMs = 40;
  constexpr int kBursts = 24;
  constexpr size_t kBurst = 100;
  {
    TLibFtdiBackend lib;
    TUsbHandle h = 0;
    ASSERT_EQ(lib.OpenBySerial("VARN41", &h), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetUSBParameters(h, 2048, 2048), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetBaudRate(h, 19200), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetLatencyTimer(h, 2), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetTimeouts(h, 2, 2), uint32_t{USB_OK});

    std::mutex mu;
    TReceived got;
    std::atomic<int> waits{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      std::vector<uint8_t> buf(kBuffSize);
      while (!stop) {
        ++waits;
        uint32_t n = 0;
        if (lib.WaitForRx(h, kWaitMs, &n) != USB_OK) break;
        if (n == 0) continue;
        uint32_t r = 0;
        if (lib.Read(h, buf.data(), std::min<uint32_t>(n, kBuffSize), &r) != USB_OK) break;
        std::lock_guard<std::mutex> lk(mu);
        got.Take(buf.data(), r);
      }
    });
    size_t sent = 0;
    std::string stuck;
    for (int b = 0; b < kBursts && stuck.empty(); ++b) {
      std::vector<uint8_t> burst(kBurst);
      for (size_t i = 0; i < kBurst; ++i) burst[i] = PatternByte(sent + i);
      Chip.ArmBurst([this, burst](IModelPeer&) { Peer.Queue(burst); });
      sent += kBurst;
      // The chip has sent the burst on, and the reader has come back from
      // the wait that took its last packet.
      if (!SleepUntil([&] { return Chip.Counts().RxToHost >= sent; }))
        stuck = "burst " + std::to_string(b) + " did not start or stayed in the chip";
      const int now = waits;
      if (!SleepUntil([&] { return waits >= now + 2; })) stuck = "the reader stopped waiting";
    }
    stop = true;
    reader.join();
    ASSERT_EQ(stuck, "");
    EXPECT_EQ(got.Bytes.size(), sent) << sent - got.Bytes.size() << " bytes lost";
    EXPECT_TRUE(got.Bytes == Pattern(sent)) << "bytes lost or out of order";
    EXPECT_LE(got.MostBehind, 19200u * 3 / 200) << "bytes held back";
    EXPECT_EQ(lib.Close(h), uint32_t{USB_OK});
  }
  ExpectAllGivenBack();
}

// A close from another thread while the reader takes in a stream ends the
// reader's wait after the bulk-in transfer in progress: the wait under way
// when the close comes starts no further transfer (one that collects until
// its buffer is full makes hundreds).
TEST_F(UsbChip, ACloseDuringAStreamEndsTheWaitAfterOneTransfer) {
  {
    TLibFtdiBackend lib;
    TUsbHandle h = 0;
    ASSERT_EQ(lib.OpenBySerial("VARN41", &h), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetUSBParameters(h, 2048, 2048), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetBaudRate(h, 19200), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetLatencyTimer(h, 2), uint32_t{USB_OK});
    ASSERT_EQ(lib.SetTimeouts(h, 2, 2), uint32_t{USB_OK});
    Peer.Stream(size_t(1) << 30);
    std::atomic<size_t> received{0};
    std::atomic<bool> closing{false};
    std::atomic<uint64_t> mostInAWait{0};  // transfers in one wait that ended after the close began
    std::atomic<uint32_t> last{USB_OK};
    std::thread reader([&] {
      std::vector<uint8_t> buf(kBuffSize);
      for (;;) {
        const uint64_t before = Chip.Counts().InTransfers;
        uint32_t n = 0;
        uint32_t st = lib.WaitForRx(h, 1000, &n);
        const uint64_t made = Chip.Counts().InTransfers - before;
        if (closing) mostInAWait = std::max<uint64_t>(mostInAWait, made);
        uint32_t r = 0;
        if (st == USB_OK && n > 0)
          st = lib.Read(h, buf.data(), std::min<uint32_t>(n, kBuffSize), &r);
        if (st != USB_OK) {
          last = st;
          return;
        }
        received += r;
      }
    });
    ASSERT_TRUE(SleepUntil([&] { return received > 300; }));
    closing = true;
    EXPECT_EQ(lib.Close(h), uint32_t{USB_OK});
    reader.join();
    EXPECT_NE(last.load(), uint32_t{USB_OK});
    EXPECT_LE(mostInAWait.load(), 2u);
  }
  ExpectAllGivenBack();
}

}  // namespace
