// The whole link against the simulated device over each of its three ways:
// queue → transport → device → receive path → parser → answer.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "link/DeviceLink.h"
#include "platform/GuiThread.h"
#include "sim/SimDevice.h"
#include "sim/SimPty.h"
#include "sim/SimTcpServer.h"
#include "sim/SimUsbLib.h"

namespace {

enum class TWay { Usb, Tcp, Serial };

// Lets gtest print a parameter by its name in failure messages and test listings, instead of as
// raw bytes.
void PrintTo(TWay Way, std::ostream* Os) {
  *Os << (Way == TWay::Usb ? "Usb" : Way == TWay::Tcp ? "Tcp" : "Serial");
}

// Gives each instantiated test its name suffix. Any value other than Usb and Tcp is named Serial.
std::string WayName(const ::testing::TestParamInfo<TWay>& Info) {
  switch (Info.param) {
    case TWay::Usb:
      return "Usb";
    case TWay::Tcp:
      return "Tcp";
    default:
      return "Serial";
  }
}

class LinkOverSim : public ::testing::TestWithParam<TWay> {
 protected:
  // The simulated device gets its state before any transport opens, so the first request already
  // finds it powered. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    dev.FreezeLevels(true);
    dev.SetStatus(kSimF_POWERED);
    switch (GetParam()) {
      case TWay::Usb:
        ASSERT_TRUE(link.Connect("VARN41", true, 19200, false));
        break;
      case TWay::Tcp:
        // The link connects to whatever port tcp.Port() reports after Start(0), not to a fixed
        // one.
        ASSERT_TRUE(tcp.Start(0));
        ASSERT_TRUE(link.Connect("127.0.0.1", false, tcp.Port(), false));
        break;
      case TWay::Serial:
        ASSERT_TRUE(pty.Start());
        ASSERT_TRUE(link.Connect(pty.SlavePath(), false, 19200, false));
        break;
    }
  }
  // The link is shut down first, while the simulated ends it talks to are still running.
  void TearDown() override {
    link.Shutdown();
    tcp.Stop();
    pty.Stop();
  }
  // The request every test here sends: device 1, command 0x02, with Ansf set. SendAndWait fills
  // this same object with the answer.
  static TIOCmd StateRequest() {
    TIOCmd c;
    c.NDev = 1;
    c.Cmd = 0x02;
    c.Ansf = true;
    return c;
  }

  // dev is declared first, so it is built before, and outlives, the three simulated ends built on
  // it. usb likewise comes before the link that holds it.
  TSimDevice dev;
  TSimUsbLib usb{dev};
  TSimTcpServer tcp{dev};
  TSimPty pty{dev};
  TDeviceLink link{usb};
};

// 13*2+3 = 29 bytes. Channels 0 to 12 take two bytes each, level then over flag, so channel 12
// sits at 24 and 25. The battery follows at 26 and 27, and the status byte at 28.
TEST_P(LinkOverSim, AStateRequestIsAnsweredAndParsed) {
  dev.SetLevel(0, 77);
  dev.SetLevel(12, 150);
  dev.SetOver(12, true);
  dev.SetBattery(200, 1);
  // Clearing the log makes the request below the only one counted. AStep is not in the reply, so
  // it must come back as it was set.
  dev.ClearRequests();
  TIOCmd cmd = StateRequest();
  cmd.AStep = 42;
  ASSERT_TRUE(link.SendAndWait(cmd));
  EXPECT_EQ(cmd.NDev, 1);
  EXPECT_EQ(cmd.Cmd, 0x02);
  EXPECT_EQ(cmd.AStep, 42);
  ASSERT_EQ(cmd.Size, 13 * 2 + 3);
  EXPECT_EQ(cmd.Data[0], 77);
  EXPECT_EQ(cmd.Data[1], 0);
  EXPECT_EQ(cmd.Data[24], 150);
  EXPECT_EQ(cmd.Data[25], 1);
  EXPECT_EQ(cmd.Data[26], 200);
  EXPECT_EQ(cmd.Data[27], 1);
  EXPECT_NE(cmd.Data[28] & kSimF_POWERED, 0);
  const auto reqs = dev.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Cmd, 0x02);
  EXPECT_TRUE(reqs[0].Data.empty());
}

// Twenty exchanges back to back, each answered before the next request goes out.
TEST_P(LinkOverSim, ManyRequestsInARowAllComeBack) {
  for (int i = 0; i < 20; ++i) {
    TIOCmd cmd = StateRequest();
    ASSERT_TRUE(link.SendAndWait(cmd)) << i;
    ASSERT_EQ(cmd.Cmd, 0x02);
  }
}

// With the Disconnect fault on command 0x02 no answer comes, so TOut keeps the failed wait to 200
// ms.
TEST_P(LinkOverSim, TheDeviceDroppingTheLinkTurnsConnectedFalse) {
  dev.SetFault(0x02, TSimFault{TSimFaultKind::Disconnect});
  TIOCmd cmd = StateRequest();
  cmd.TOut = 200;
  EXPECT_FALSE(link.SendAndWait(cmd));
  // Connected turns false only as GUI messages are processed, so they are pumped for up to three
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (link.Connected() && std::chrono::steady_clock::now() < end) {
    GuiThread::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(link.Connected());
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkOverSim, ::testing::Values(TWay::Usb, TWay::Tcp, TWay::Serial),
                         WayName);

}  // namespace
