// The program over the real libftdi1 and the model chip, with the
// simulated device's frame handling on the chip's serial side.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/Program.h"
#include "app/dialogs/IOWindow.h"
#include "sim/SimDevice.h"
#include "tests/dialogs/ProgramOnSim.h"
#include "tests/usbchip/ChipRig.h"
#include "worker/DevProtocol.h"

namespace {

// The simulated device on the chip's serial side; it also counts the state
// polls the program put on the line (F0 0F, device, no data, command 02).
class TSimPeer : public IModelPeer {
 public:
  explicit TSimPeer(TSimDevice& Dev) : Dev_(Dev) {}
  void FromHost(const uint8_t* Data, size_t Size) override {
    for (size_t i = 0; i < Size; ++i) {
      std::copy(Last_ + 1, Last_ + 5, Last_);
      Last_[4] = Data[i];
      if (Last_[0] == 0xF0 && Last_[1] == 0x0F && Last_[3] == 0 && Last_[4] == DevCmd::State)
        ++PollsSent;
    }
    Dev_.Receive(Data, Size);
  }
  size_t ToHost(uint8_t* Buf, size_t Max) override { return Dev_.TakeOutput(Buf, Max); }
  std::atomic<size_t> PollsSent{0};

 private:
  TSimDevice& Dev_;
  uint8_t Last_[5] = {};
};


size_t Requests(const TSimDevice& Sim, uint8_t Cmd) {
  size_t n = 0;
  for (const TSimRequest& r : Sim.Requests()) n += r.Cmd == Cmd;
  return n;
}

// The program polls over the chip; a 200-byte frame typed into its
// data-exchange window reaches the device whole, and polling goes on at
// its pace after it (a frame cut short would swallow the polls after it).
TEST(UsbChipProgram, PollsAndSendsALongManualFrameWhole) {
  TSimDevice sim;
  TSimPeer peer(sim);
  TModelChip::Get().Reset(&peer);
  constexpr uint8_t kCmd = 0x7F;
  std::vector<uint8_t> data(193);  // 7 bytes of frame around them: 200
  QString text;
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = PatternByte(i);
    text += QString::asprintf("%02X ", data[i]);
  }
  enum { Polling, Sent, Done } phase = Polling;
  size_t sentBeforeSend = 0, sentAfterSend = 0;
  const int rc = RunProgramOnSim(
      [&](TfrmVarnosk& w) {
        TfrmIO* io = FindWindow<TfrmIO>();
        if (io == nullptr || !w.StartDone()) return false;
        const size_t polls = Requests(sim, DevCmd::State);
        switch (phase) {
          case Polling:
            if (polls < 5) return false;
            io->show();
            io->edNDev->setText("01");
            io->edCmd->setText(QString::asprintf("%02X", kCmd));
            io->edData->setText(text.trimmed());
            sentBeforeSend = peer.PollsSent;
            io->btnOut->click();  // returns with the answer or its time-out
            phase = Sent;
            return false;
          case Sent:
            sentAfterSend = peer.PollsSent - sentBeforeSend;
            if (sentAfterSend < 20) return false;
            phase = Done;
            return true;
          case Done:
            return true;
        }
        return true;
      },
      {}, "usb:VARN41@19200");
  // What the chip still holds goes out on the line: 128 bytes take 67 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TModelChip::Get().Counts();
  TModelChip::Get().SetPeer(nullptr);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(phase, Done) << "polls sent after the long frame: " << sentAfterSend;
  // Each poll the program sent reached the device as a poll.
  EXPECT_EQ(Requests(sim, DevCmd::State), peer.PollsSent.load()) << "polls the device took as such";
  EXPECT_EQ(Requests(sim, kCmd), 1u) << "the device never got the whole frame";
  for (const TSimRequest& r : sim.Requests()) {
    if (r.Cmd == kCmd) {
      EXPECT_EQ(r.Data, data);
    }
  }
  const auto c = TModelChip::Get().Counts();
  EXPECT_EQ(c.OpenHandles, 0);
  EXPECT_EQ(c.Contexts, 0);
  EXPECT_TRUE(TModelChip::Get().KernelDriverBound()) << "kept from its serial driver at the end";
}

}  // namespace
