// The program's link, worker and data-exchange window over the real
// libftdi1 and the model chip, with the simulated device's frame handling
// on the chip's serial side.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "link/DeviceLink.h"
#include "platform/Clock.h"
#include "platform/LibFtdiBackend.h"
#include "sim/SimDevice.h"
#include "tests/usbchip/ChipRig.h"
#include "worker/DevProtocol.h"
#include "worker/DevWorker.h"

namespace {

// The simulated device on the chip's serial side.
class TSimPeer : public IModelPeer {
 public:
  explicit TSimPeer(TSimDevice& Dev) : Dev_(Dev) {}
  void FromHost(const uint8_t* Data, size_t Size) override { Dev_.Receive(Data, Size); }
  size_t ToHost(uint8_t* Buf, size_t Max) override { return Dev_.TakeOutput(Buf, Max); }

 private:
  TSimDevice& Dev_;
};

struct TProgramOverChip {
  TSimDevice Sim;
  TSimPeer Peer{Sim};
  TLibFtdiBackend Usb;
  std::unique_ptr<TDeviceLink> Link;
  std::unique_ptr<TfrmIO> Window;
  std::unique_ptr<TWorker> Worker;
  std::vector<QString> Errors;

  TProgramOverChip() {
    TModelChip::Get().Reset(&Peer);
    Link = std::make_unique<TDeviceLink>(Usb);
    Window = std::make_unique<TfrmIO>(*Link, TSteadyClock::Instance());
    Messages::ErrorHook = [this](const QString&, const QString& T) { Errors.push_back(T); };
    Worker = std::make_unique<TWorker>(*Link);
    Worker->SetTarget({TTargetKind::Usb, "VARN41", true, 19200});
    Worker->Start();
  }
  ~TProgramOverChip() {
    Window->hide();
    Worker->EndPolling();
    Link->Shutdown();
    Window.reset();
    Worker.reset();
    Link.reset();
    Messages::ErrorHook = nullptr;
    TModelChip::Get().SetPeer(nullptr);
  }
  size_t Requests(uint8_t Cmd) {
    size_t n = 0;
    for (const TSimRequest& r : Sim.Requests()) n += r.Cmd == Cmd;
    return n;
  }
};

// The worker polls over the chip; a 200-byte frame typed into the
// data-exchange window reaches the device whole, and polling goes on at
// its pace after it.
TEST(UsbChipProgram, PollsAndSendsALongManualFrameWhole) {
  {
    TProgramOverChip p;
    ASSERT_TRUE(PumpUntil([&] { return p.Requests(DevCmd::State) >= 5; }))
        << "polling over the chip: " << p.Requests(DevCmd::State);
    EXPECT_EQ(TModelChip::Get().BaudRate(), 19200u);

    TfrmIO& w = *p.Window;
    w.show();
    constexpr uint8_t kCmd = 0x7F;
    std::vector<uint8_t> data(193);  // 7 bytes of frame around them: 200
    QString text;
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = PatternByte(i);
      text += QString::asprintf("%02X ", data[i]);
    }
    w.edNDev->setText("01");
    w.edCmd->setText(QString::asprintf("%02X", kCmd));
    w.edData->setText(text.trimmed());
    w.btnOut->click();  // returns with the answer or its time-out
    ASSERT_TRUE(PumpUntil([&] { return p.Requests(kCmd) >= 1; }))
        << "the device never got the whole frame";
    for (const TSimRequest& r : p.Sim.Requests()) {
      if (r.Cmd == kCmd) {
        EXPECT_EQ(r.Data, data);
      }
    }

    // A frame cut short would swallow the polls after it.
    const size_t before = p.Requests(DevCmd::State);
    EXPECT_TRUE(PumpUntil([&] { return p.Requests(DevCmd::State) >= before + 20; }))
        << "polls after the long frame: " << p.Requests(DevCmd::State) - before;
    EXPECT_TRUE(p.Errors.empty());
  }
  const auto c = TModelChip::Get().Counts();
  EXPECT_EQ(c.OpenHandles, 0);
  EXPECT_EQ(c.Contexts, 0);
}

}  // namespace
