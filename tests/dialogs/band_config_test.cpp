// The band rows as data: filling them from the settings and the device's
// configuration, and the configuration built from the bands switched on.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/dialogs/BandRows.h"
#include "tests/common/BandCaptions.h"

namespace {

// Expected values of one channel: band number, the Pulse value, the first and last indices into
// the frequency list, and the LED group.
struct TCh {
  int BandId, Pulse, First, Last, Led;
};

// One case: the bands switched on (listed in any order, not sorted), whether box mode is on, and
// the frequency list and channels that BuildDevInfo must produce.
struct TBuildCase {
  const char* Name;
  std::vector<int> On;
  bool Skat;
  std::vector<uint16_t> Frqs;
  std::vector<TCh> Channels;
};

// LED group chosen in the rows for band b: not the table's, so the test
// sees where the channel's group comes from.
int32_t RowLed(int b) { return b % 4 + 1; }

// gtest prints a parameter through PrintTo in failure messages, and only the case's name is shown.
void PrintTo(const TBuildCase& C, std::ostream* Os) { *Os << C.Name; }

class BuildDevInfoTest : public ::testing::TestWithParam<TBuildCase> {};

TEST_P(BuildDevInfoTest, FrequenciesAndChannels) {
  const TBuildCase& c = GetParam();
  // Slots beyond the new counts keep what the device's record held.
  TDevInfo current;
  // Sentinels: 0xABCD in every frequency slot and 0x77 in every channel field show which slots
  // BuildDevInfo left as the device's record had them.
  current.Frqs.Frq.fill(0xABCD);
  // Both old sizes are 22, larger than any case's, so the asserted sizes must come from the bands
  // switched on and not from the old record.
  current.Frqs.Size = 22;
  for (TChanelInfo& ch : current.Chanels.Ch) ch = {0x77, 0x77, 0x77, 0x77, 0x77};
  current.Chanels.Size = 22;
  std::array<bool, kBandCount> on{};
  std::array<int32_t, kBandCount> led{};
  // Both arrays are indexed by band number, and each band gets the LED RowLed(b), so a channel
  // whose LED differs from that took it from somewhere else.
  for (int b : c.On) on[b] = true;
  for (int b = 0; b < kBandCount; ++b) led[b] = RowLed(b);

  const TDevInfo di = BuildDevInfo(current, on, led, c.Skat);

  ASSERT_EQ(di.Frqs.Size, c.Frqs.size());
  for (size_t i = 0; i < c.Frqs.size(); ++i) EXPECT_EQ(di.Frqs.Frq[i], c.Frqs[i]) << i;
  for (int i = int(c.Frqs.size()); i < kMaxChanels; ++i) EXPECT_EQ(di.Frqs.Frq[i], 0xABCD) << i;
  ASSERT_EQ(di.Chanels.Size, c.Channels.size());
  for (size_t i = 0; i < c.Channels.size(); ++i) {
    const TChanelInfo& got = di.Chanels.Ch[i];
    const TCh& want = c.Channels[i];
    EXPECT_EQ(got.BandId, want.BandId) << i;
    EXPECT_EQ(got.Pulse, want.Pulse) << i;
    EXPECT_EQ(got.FrqFirst, want.First) << i;
    EXPECT_EQ(got.FrqLast, want.Last) << i;
    EXPECT_EQ(got.nLed, want.Led) << i;
  }
  // Channel records past the new count must equal the untouched 0x77 records as a whole, compared
  // with TChanelInfo's own equality.
  for (int i = int(c.Channels.size()); i < kMaxChanels; ++i)
    EXPECT_EQ(di.Chanels.Ch[i], current.Chanels.Ch[i]) << i;
}

// In every case the expected frequency list is ascending with no value repeated, and each channel
// points at its part of it by index. In GsmFmLte450, band 11 takes indices 0..5 (300..500), band
// 12 takes only index 4 (460) inside that span, and band 0 takes index 6 (837). Shared898 gives
// bands 2 and 3 the single index 0, BoxModeLedFour expects LED 4 for both channels whatever RowLed
// gives, and NoneOn yields empty lists.
INSTANTIATE_TEST_SUITE_P(
    Bands, BuildDevInfoTest,
    ::testing::Values(
        // Channels in band-number order whatever the rows' order.
        TBuildCase{"GsmFmLte450",
                   {12, 0, 11},
                   false,
                   {300, 340, 380, 420, 460, 500, 837},
                   {{0, 1, 6, 6, RowLed(0)}, {11, 0, 0, 5, RowLed(11)}, {12, 0, 4, 4, RowLed(12)}}},
        TBuildCase{"Dcs1800Pair",
                   {4, 5},
                   false,
                   {1730, 1765},
                   {{4, 1, 0, 1, RowLed(4)}, {5, 0, 0, 1, RowLed(5)}}},
        TBuildCase{
            "Shared898", {2, 3}, false, {898}, {{2, 1, 0, 0, RowLed(2)}, {3, 0, 0, 0, RowLed(3)}}},
        TBuildCase{"AllBands",
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   false,
                   {300, 340, 380, 420, 460, 500, 837, 847, 898, 1730, 1765, 1870, 1890, 1940, 1960,
                    2420, 2465, 2520, 2550},
                   {{0, 1, 6, 6, 1},
                    {1, 0, 7, 7, 2},
                    {2, 1, 8, 8, 3},
                    {3, 0, 8, 8, 4},
                    {4, 1, 9, 10, 1},
                    {5, 0, 9, 10, 2},
                    {6, 1, 11, 12, 3},
                    {7, 1, 12, 12, 4},
                    {8, 0, 13, 14, 1},
                    {9, 1, 15, 16, 2},
                    {10, 0, 17, 18, 3},
                    {11, 0, 0, 5, 4},
                    {12, 0, 4, 4, 1}}},
        TBuildCase{
            "BoxModeLedFour", {0, 9}, true, {837, 2420, 2465}, {{0, 1, 0, 0, 4}, {9, 1, 1, 2, 4}}},
        TBuildCase{"NoneOn", {}, false, {}, {}}),
    [](const ::testing::TestParamInfo<TBuildCase>& I) { return I.param.Name; });

// Default settings over the default band captions, shared by the FillBands tests.
TAppSetup SetupWithDefaults() {
  std::array<QString, kSetupBands> captions = DefaultBandCaptions();
  return DefaultAppSetup(captions, 795, 581);
}

TEST(FillBands, DefaultOrderWithoutConfigurationTicksNothing) {
  const TAppSetup s = SetupWithDefaults();
  // rows[r] is the band shown in row r, so row 1 shows band 2. tableLed is indexed by band, so
  // outside box mode row 1 expects tableLed[2] = 3.
  const std::array<int, kBandCount> rows = {0, 2, 4, 3, 8, 1, 5, 10, 9, 7, 6, 11, 12};
  const std::array<int, kBandCount> tableLed = {1, 3, 1, 2, 1, 2, 1, 4, 2, 4, 3, 4, 3};
  // Without a device configuration no row is ticked in either mode, and box mode gives every row
  // LED 4.
  for (bool skat : {false, true}) {
    const TBand band = FillBands(s, TDevInfo{}, skat);
    for (int r = 0; r < kBandCount; ++r) {
      EXPECT_EQ(band[r].nBand, rows[r]) << r;
      EXPECT_EQ(band[r].Caption.Text(), DefaultBandCaptions()[rows[r]]) << r;
      EXPECT_FALSE(band[r].Checked) << r;
      EXPECT_EQ(band[r].nLed, skat ? 4 : tableLed[rows[r]]) << r;
    }
  }
}

TEST(FillBands, DeviceChannelsTickTheirRowsWithTheDevicesLedAlsoInBoxMode) {
  const TAppSetup s = SetupWithDefaults();
  TDevInfo info;
  info.Chanels.Size = 2;
  // Band 1 sits in row 5 because rows[5] = 1 in the default order.
  info.Chanels.Ch[0] = {1, 0, 0, 0, 2};   // LTE800-B20, row 5
  info.Chanels.Ch[1] = {11, 0, 0, 0, 1};  // FM, row 11
  for (bool skat : {false, true}) {
    const TBand band = FillBands(s, info, skat);
    for (int r = 0; r < kBandCount; ++r) EXPECT_EQ(band[r].Checked, r == 5 || r == 11) << r;
    // The device's LED wins even in box mode, while an unticked row such as row 0 gets 4 in box
    // mode and its table LED 1 otherwise.
    EXPECT_EQ(band[5].nLed, 2);
    EXPECT_EQ(band[11].nLed, 1);
    EXPECT_EQ(band[0].nLed, skat ? 4 : 1);
  }
}

TEST(FillBands, AChannelOfAnUnknownBandTicksNoRow) {
  // On the heap, so an order entry read past the last band is caught.
  auto s = std::make_unique<TAppSetup>(SetupWithDefaults());
  TDevInfo info;
  info.Chanels.Size = 3;
  // Band numbers 13 and 255 lie past the last band, so neither may tick a row; only the band 12
  // channel does, carrying its LED 2.
  info.Chanels.Ch[0] = {13, 0, 0, 0, 3};
  info.Chanels.Ch[1] = {255, 0, 0, 0, 3};
  info.Chanels.Ch[2] = {12, 0, 0, 0, 2};  // LTE450, row 12
  const TBand band = FillBands(*s, info, false);
  for (int r = 0; r < kBandCount; ++r) EXPECT_EQ(band[r].Checked, r == 12) << r;
  EXPECT_EQ(band[12].nLed, 2);
}

}  // namespace
