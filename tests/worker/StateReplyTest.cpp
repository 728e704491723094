// The state reply and the battery percent.
#include <gtest/gtest.h>

#include <vector>

#include "worker/StateReply.h"

namespace {

TEST(BatteryPercent, ExtendedPrecisionHalvesToEven) {
  struct Case {
    uint8_t VBat, Empty, Full;
    int32_t Percent;
  };
  const Case Cases[] = {
      {1, 0, 8, 12},      // 12.5 -> 12
      {3, 0, 8, 38},      // 37.5 -> 38
      {23, 0, 40, 58},    // 57.5 -> 58
      {59, 0, 200, 29},   // the extended quotient lies just below 0.295
      {5, 10, 50, 0},     // below empty
      {60, 10, 50, 100},  // above full
      {7, 7, 7, 0},       // no span
      {30, 50, 10, 50},   // reversed points: signed differences
      {255, 0, 255, 100},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(BatteryPercent(C.VBat, C.Empty, C.Full), C.Percent)
        << int(C.VBat) << " " << int(C.Empty) << " " << int(C.Full);
}

// The state byte picks PBat. EMPTY, BAD and UNCNOW give 0, DISCHARGE gives the computed percent,
// and RECHARGE and FULL give 100. CHARGE gives the larger of the old and computed values, capped
// at 99. An unknown byte keeps the old value.
TEST(StateReply, BatteryStateDecidesPBat) {
  struct Case {
    uint8_t BatState;
    int32_t OldPBat;
    uint8_t VBat;  // with vEMPTY 0, vFULL 100: VBat is p%
    int32_t PBat;
  };
  const Case Cases[] = {
      {BAT_EMPTY, 50, 70, 0},      {BAT_DISCHARGE, 50, 70, 70},
      {BAT_DISCHARGE, 90, 20, 20}, {BAT_CHARGE, 60, 40, 60},   // never falls
      {BAT_CHARGE, 40, 60, 60},    {BAT_CHARGE, 100, 40, 99},  // never shows 100
      {BAT_CHARGE, 10, 100, 99},   {BAT_RECHARGE, 5, 10, 100},
      {BAT_FULL, 5, 10, 100},      {BAT_BAD, 50, 70, 0},
      {BAT_UNCNOW, 50, 70, 0},     {9, 42, 70, 42},  // unknown byte: kept
  };
  THardInfo H;
  H.vEMPTY = 0;
  H.vFULL = 100;
  for (const Case& C : Cases) {
    TDevState S;
    S.PBat = C.OldPBat;
    // With no channels the reply is VBat, the battery state and the status byte.
    const uint8_t Reply[3] = {C.VBat, C.BatState, 0};
    ASSERT_TRUE(ParseStateReply(Reply, 3, 0, H, S));
    EXPECT_EQ(S.PBat, C.PBat) << "state " << int(C.BatState) << " old " << C.OldPBat;
    EXPECT_EQ(S.BatState, C.BatState);
  }
}

// Empty 0 and full 8 make VBat k worth 12.5 k percent. The 200 + k sentinels in every band and
// PBat 77 show which fields a parse left alone.
struct StateReplyTest : ::testing::Test {
  THardInfo Hard;
  TDevState State;
  void SetUp() override {
    Hard.vEMPTY = 0;
    Hard.vFULL = 8;
    for (int k = 0; k < kMaxChanels; ++k) State.Band[k] = {static_cast<uint8_t>(200 + k), true};
    State.PBat = 77;
  }
};

TEST_F(StateReplyTest, FullFormStoresLevelsFlagsAndStatus) {
  // Two channels: levels 5 and 6, channel 1 over threshold (other flag bits ignored).
  const std::vector<uint8_t> R = {5, 0xFE, 6, 0x01, 1, BAT_DISCHARGE, 0x87};
  ASSERT_TRUE(ParseStateReply(R.data(), 7, 2, Hard, State));
  EXPECT_EQ(State.Band[0], (TBandState{5, false}));
  EXPECT_EQ(State.Band[1], (TBandState{6, true}));
  EXPECT_EQ(State.Band[2], (TBandState{202, true}));  // beyond N: untouched
  EXPECT_EQ(State.VBat, 1);
  EXPECT_EQ(State.PBat, 12);
  EXPECT_TRUE(State.F_EEPROM);
  EXPECT_TRUE(State.F_NEW_LEVELS);
  EXPECT_TRUE(State.F_NEW_DATA);
  EXPECT_FALSE(State.F_RESET);
  EXPECT_TRUE(State.F_POWERED);
}

TEST_F(StateReplyTest, ChannelKIsAtOffsets2KAnd2KPlus1) {
  // Four channels: channel 3's level and flag bytes are offsets 6 and 7,
  // the battery and status bytes follow at 8, 9, 10.
  const std::vector<uint8_t> R = {10, 0, 11, 0, 12, 0, 13, 0x01, 4, BAT_DISCHARGE, 0x00};
  ASSERT_TRUE(ParseStateReply(R.data(), 11, 4, Hard, State));
  EXPECT_EQ(State.Band[2], (TBandState{12, false}));
  EXPECT_EQ(State.Band[3], (TBandState{13, true}));
  EXPECT_EQ(State.Band[4], (TBandState{204, true}));
  EXPECT_EQ(State.VBat, 4);
  EXPECT_EQ(State.BatState, BAT_DISCHARGE);
  EXPECT_EQ(State.PBat, 50);
  EXPECT_FALSE(State.F_POWERED);
}

TEST_F(StateReplyTest, ShortFormLeavesChannelsAlone) {
  // Three bytes with N = 4 is the short form, which carries only VBat, the battery state and the
  // status; here 3/8 = 37.5 rounds to 38.
  const std::vector<uint8_t> R = {3, BAT_DISCHARGE, 0x04};
  const auto Before = State.Band;
  ASSERT_TRUE(ParseStateReply(R.data(), 3, 4, Hard, State));
  EXPECT_EQ(State.Band, Before);
  EXPECT_EQ(State.VBat, 3);
  EXPECT_EQ(State.PBat, 38);
  EXPECT_TRUE(State.F_NEW_DATA);
  EXPECT_FALSE(State.F_POWERED);
}

TEST_F(StateReplyTest, ResetStoresTheFieldsButFailsAndKeepsPBat) {
  const std::vector<uint8_t> R = {9, 0x01, 10, 0x00, 4, BAT_DISCHARGE, 0x88};
  // Status 0x88 carries the reset bit. The bytes are still stored, but the call returns false and
  // PBat stays at the fixture's 77.
  EXPECT_FALSE(ParseStateReply(R.data(), 7, 2, Hard, State));
  EXPECT_EQ(State.Band[0], (TBandState{9, true}));
  EXPECT_EQ(State.Band[1], (TBandState{10, false}));
  EXPECT_EQ(State.VBat, 4);
  EXPECT_TRUE(State.F_RESET);
  EXPECT_TRUE(State.F_POWERED);
  EXPECT_EQ(State.PBat, 77);
}

TEST_F(StateReplyTest, OtherSizesChangeNothing) {
  std::vector<uint8_t> R(64, 0x55);
  const TDevState Before = State;
  // With N = 2 only sizes 3 and 7 are accepted. 49 is 2 * 23 + 3, the full size for 23 channels,
  // which the next call uses.
  for (int Size : {0, 2, 4, 6, 8, 49}) {
    EXPECT_FALSE(ParseStateReply(R.data(), Size, 2, Hard, State)) << Size;
    EXPECT_EQ(State, Before) << Size;
  }
  // A channel count the records cannot hold is refused, never written past Band[21].
  EXPECT_FALSE(ParseStateReply(R.data(), 49, 23, Hard, State));
  EXPECT_EQ(State, Before);
}

TEST_F(StateReplyTest, NoChannelsMakesTheFullFormThreeBytes) {
  const std::vector<uint8_t> R = {8, BAT_DISCHARGE, 0x00};
  // With N = 0 the full form's 2N + 3 equals the short form's 3 bytes; 8 of 8 gives 100.
  ASSERT_TRUE(ParseStateReply(R.data(), 3, 0, Hard, State));
  EXPECT_EQ(State.PBat, 100);
}

}  // namespace
