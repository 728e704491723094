// Byte layouts of the device records, pinned on hand-built images.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "tests/common/BandCaptions.h"
#include "worker/BandTable.h"
#include "worker/DevRecords.h"

namespace {

// Fills the buffer with 0xEE before ToBytes, so a byte that ToBytes skips stays 0xEE and breaks
// the equality with the hand-built image. The buffer is T::kSize long, so an equal image also pins
// the record size.
template <typename T>
std::vector<uint8_t> Bytes(const T& Rec) {
  std::vector<uint8_t> B(T::kSize, 0xEE);
  Rec.ToBytes(B.data());
  return B;
}

// Gives Size consecutive bytes from Start, wrapping past 255 because the element is uint8_t, so
// each byte tells its own offset; e.g. Counting(26, 100) puts 125 at offset 25.
std::vector<uint8_t> Counting(int Size, uint8_t Start) {
  std::vector<uint8_t> B(Size);
  std::iota(B.begin(), B.end(), Start);
  return B;
}

TEST(DevRecords, HardInfoFieldsAtTheirOffsets) {
  // Fourteen bytes: six one-byte levels, the signed frequency correction at offset 6 (0xF6 reads
  // as -10), Mode at 7 and six reserved bytes.
  const std::vector<uint8_t> Img = {10,   20,   30,   40,   50,   60,   0xF6,
                                    0xF5, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  const THardInfo H = THardInfo::FromBytes(Img.data());
  EXPECT_EQ(H.vEMPTY, 10);
  EXPECT_EQ(H.vRECHARGE, 20);
  EXPECT_EQ(H.vWARNING, 30);
  EXPECT_EQ(H.vFULL, 40);
  EXPECT_EQ(H.vCorPulse, 50);
  EXPECT_EQ(H.vCorAvg, 60);
  EXPECT_EQ(H.vFRQ_CORR, -10);
  EXPECT_EQ(H.Mode, 0xF5);  // unused high bits kept
  EXPECT_EQ(H.Reserv, (std::array<uint8_t, 6>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(Bytes(H), Img);
}

TEST(DevRecords, DevInfoFrequenciesAreLittleEndianAndChannelsStartAt45) {
  // The 156 bytes are 22 little-endian frequencies at 0..43, their count at 44, 22 five-byte
  // channel records at 45..154 and the channel count at 155.
  std::vector<uint8_t> Img(156, 0);
  Img[0] = 0x45;  // Frq[0] = 837 = 0x0345
  Img[1] = 0x03;
  Img[42] = 0xF4;  // Frq[21] = 500 = 0x01F4
  Img[43] = 0x01;
  Img[44] = 2;  // Frqs.Size
  // Channel 3 is the five bytes at 60..64.
  Img[60] = 9;
  Img[61] = 1;
  Img[62] = 4;
  Img[63] = 5;
  Img[64] = 4;
  // Offset 150 starts the last record, so BandId is the first byte of each record.
  Img[45 + 5 * 21] = 12;  // BandId of the last slot
  Img[155] = 4;           // Chanels.Size

  const TDevInfo D = TDevInfo::FromBytes(Img.data());
  EXPECT_EQ(D.Frqs.Frq[0], 837);
  EXPECT_EQ(D.Frqs.Frq[21], 500);
  EXPECT_EQ(D.Frqs.Size, 2);
  EXPECT_EQ(D.Chanels.Ch[3], (TChanelInfo{9, 1, 4, 5, 4}));
  EXPECT_EQ(D.Chanels.Ch[2], TChanelInfo{});
  EXPECT_EQ(D.Chanels.Ch[21].BandId, 12);
  EXPECT_EQ(D.Chanels.Size, 4);
  EXPECT_EQ(Bytes(D), Img);
}

TEST(DevRecords, DevSetupFieldsAtTheirOffsets) {
  const std::vector<uint8_t> Img = Counting(26, 100);
  const TDevSetup S = TDevSetup::FromBytes(Img.data());
  EXPECT_EQ(S.L[0], 100);
  EXPECT_EQ(S.L[3], 103);  // channel 3's threshold is byte 3
  EXPECT_EQ(S.L[21], 121);
  EXPECT_EQ(S.Vol, 122);
  EXPECT_EQ(S.TDelay1, 123);
  EXPECT_EQ(S.TDelay2, 124);
  EXPECT_EQ(S.Flags, 125);
  EXPECT_EQ(Bytes(S), Img);
}

// Everything the device sent goes back to it unchanged, also values the
// program does not understand (counts above 22, unknown bands, spare bits).
TEST(DevRecords, UnknownValuesSurviveARoundTrip) {
  // Starting at 0x80 the counter passes 0xFF and wraps to 0x00, so the image holds every byte
  // value before the counts and the band are overwritten.
  std::vector<uint8_t> Img = Counting(156, 0x80);  // wraps through all values
  Img[44] = 200;
  Img[155] = 23;
  Img[45] = 99;  // BandId of channel 0
  const TDevInfo D = TDevInfo::FromBytes(Img.data());
  EXPECT_EQ(D.Frqs.Size, 200);
  EXPECT_EQ(D.Chanels.Size, 23);
  // 99 lies outside the band ids 0..12 that the band table holds.
  EXPECT_FALSE(D.Chanels.Ch[0].KnownBand());
  EXPECT_EQ(Bytes(D), Img);
}

TEST(DevRecords, ConfigurationFitsOnlyWith22OrFewerEntries) {
  struct Case {
    uint8_t Frqs, Chanels;
    bool Fits;
  };
  // 22 is the largest count that fits, and 23 in either count alone is enough to fail.
  for (const Case& C : {Case{0, 0, true}, Case{22, 22, true}, Case{23, 0, false},
                        Case{0, 23, false}, Case{255, 255, false}}) {
    TDevInfo D;
    D.Frqs.Size = C.Frqs;
    D.Chanels.Size = C.Chanels;
    EXPECT_EQ(D.Fits(), C.Fits) << int(C.Frqs) << "/" << int(C.Chanels);
  }
}

TEST(BandTable, RowsMatchTheDevice) {
  const TBandInfo& T = BandTable();
  const auto Captions = DefaultBandCaptions();
  const bool Pulse[13] = {true, false, true, false, true,  false, true,
                          true, false, true, false, false, false};
  // Both arrays are indexed by BandId, which equals the row index.
  const int Led[13] = {1, 3, 1, 2, 1, 2, 1, 4, 2, 4, 3, 4, 3};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(T[i].BandId, i);
    EXPECT_EQ(T[i].Caption, Captions[i].toStdString());
    EXPECT_EQ(T[i].Pulse, Pulse[i]) << i;
    EXPECT_EQ(T[i].nLed, Led[i]) << i;
    for (int k = T[i].FrqSize; k < kMaxChanels; ++k) EXPECT_EQ(T[i].Frq[k], 0) << i;
  }
  const std::vector<std::vector<uint16_t>> Frq = {
      {837},        {847},        {898},        {898},
      {1730, 1765}, {1730, 1765}, {1870, 1890}, {1890},
      {1940, 1960}, {2420, 2465}, {2520, 2550}, {300, 340, 380, 420, 460, 500},
      {460}};
  for (int i = 0; i < 13; ++i) {
    // ASSERT ends the test on the first wrong count, before that row's slice is compared.
    ASSERT_EQ(T[i].FrqSize, Frq[i].size()) << i;
    EXPECT_EQ((std::vector<uint16_t>(T[i].Frq.begin(), T[i].Frq.begin() + T[i].FrqSize)), Frq[i])
        << i;
  }
  // Ids 13 and -1 sit just past each end of the table.
  EXPECT_EQ(BandCaption(13), "");
  EXPECT_EQ(BandCaption(-1), "");
}

}  // namespace
