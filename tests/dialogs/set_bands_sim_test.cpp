// The band window against the simulated device beside the main window:
// what OK sends, and the charts following the acknowledged configuration.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "app/ScopeWidget.h"
#include "tests/dialogs/DialogRig.h"
#include "worker/DevProtocol.h"

namespace {

struct BandsOnSim : ::testing::Test {
  TServiceRig Rig;
  void SetUp() override { ASSERT_TRUE(Rig.StartAndWaitForCharts()); }
  QTableWidgetItem* Name(int Row) { return Rig.Bands.lvBands->item(Row, 0); }
  int StatePolls() { return int(Rig.RequestsOf(DevCmd::State).size()); }
  // The band window as the settings window shows it: polling off around it.
  int ShowBands(const std::function<void()>& Body) {
    Rig.Worker->Stop();
    const int result = RunModal(Rig.Bands, Body);
    Rig.Worker->Start();
    return result;
  }
};

void PutFrq(std::array<uint8_t, 156>& B, int I, uint16_t F) {
  B[2 * I] = uint8_t(F);
  B[2 * I + 1] = uint8_t(F >> 8);
}

TEST_F(BandsOnSim, OkSendsOneConfigurationAndTheChartsFollowIt) {
  const std::array<uint8_t, 156> before = Rig.Sim.Config();
  Rig.Sim.ClearRequests();
  // Rows by default order: GSM850 on top, FM and LTE450 at the bottom.
  const int result = ShowBands([&] {
    ASSERT_EQ(Name(0)->text(), "GSM850");
    ASSERT_EQ(Name(12)->text(), "LTE450");
    for (int r = 1; r <= 10; ++r) Name(r)->setCheckState(Qt::Unchecked);
    Rig.Bands.lvBands->selectRow(12);
    for (int k = 0; k < 12; ++k) Rig.Bands.btnUp->click();
    Rig.Bands.btnOK->click();
  });
  ASSERT_EQ(result, QDialog::Accepted);
  ASSERT_TRUE(WaitUntil([&] { return Rig.Window->Logic().ChartCount() == 3; }, 5000));

  const std::vector<TSimRequest> writes = Rig.RequestsOf(DevCmd::WriteConfig);
  ASSERT_EQ(writes.size(), 1u);
  // The frequency list and three channels in band order; every other byte
  // as the device's record held it.
  std::array<uint8_t, 156> want = before;
  const uint16_t frq[] = {300, 340, 380, 420, 460, 500, 837};
  for (int i = 0; i < 7; ++i) PutFrq(want, i, frq[i]);
  want[44] = 7;
  const uint8_t ch[3][5] = {{0, 1, 6, 6, 1}, {11, 0, 0, 5, 4}, {12, 0, 4, 4, 3}};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 5; ++k) want[45 + 5 * c + k] = ch[c][k];
  want[155] = 3;
  EXPECT_EQ(writes[0].Data, std::vector<uint8_t>(want.begin(), want.end()));
  EXPECT_EQ(Rig.Sim.Config(), want);

  // The worker took it on the acknowledgement; the charts show the three
  // bands, LTE450 first.
  EXPECT_EQ(Rig.Worker->DevInfo.Chanels.Size, 3);
  ASSERT_TRUE(WaitUntil([&] { return Rig.Window->Scope(2) != nullptr; }, 5000));
  EXPECT_EQ(Rig.Window->Scope(0)->Title(), "GSM850");
  EXPECT_EQ(Rig.Window->Scope(1)->Title(), "FM");
  EXPECT_EQ(Rig.Window->Scope(2)->Title(), "LTE450");
  EXPECT_EQ(Rig.Window->Logic().gp, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(Rig.Setup.BandOrder[12], 0);
  EXPECT_TRUE(Rig.Boxes.Boxes.empty());
}

TEST_F(BandsOnSim, OkWithNoBandKeepsTheWindowOpenAndSendsNothing) {
  Rig.Sim.ClearRequests();
  const int result = ShowBands([&] {
    for (int r = 0; r < 13; ++r) Name(r)->setCheckState(Qt::Unchecked);
    Rig.Bands.btnOK->click();
    EXPECT_TRUE(Rig.Bands.isVisible());
    Rig.Bands.btnCancel->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_EQ(Rig.Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Rig.Boxes.Boxes[0], (TBox{"Ошибка", "Включите хотя-бы один диапазон"}));
  // Polling goes on afterwards; nothing was written and the charts stay.
  const int polls = StatePolls();
  ASSERT_TRUE(WaitUntil([&] { return StatePolls() >= polls + 3; }, 5000));
  EXPECT_TRUE(Rig.RequestsOf(DevCmd::WriteConfig).empty());
  EXPECT_EQ(Rig.Window->Logic().ChartCount(), 13);
}

}  // namespace
