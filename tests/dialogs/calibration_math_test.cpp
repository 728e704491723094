// The calibration window's arithmetic: battery thresholds from one
// measurement, and the record built from the edits' texts.
#include <gtest/gtest.h>

#include <climits>

#include "app/dialogs/Calibration.h"
#include "link/DeviceLink.h"
#include "link/MyProcs.h"

namespace {

// R and the U text go through the same parsing as the window's edit. Points is checked only when
// Result is Ok.
struct TPointsCase {
  int32_t R;
  const char* U;
  TBatCalc Result;
  TBatPoints Points;
};

void PrintTo(const TPointsCase& C, std::ostream* Os) {
  *Os << "R " << C.R << ", U \"" << C.U << '"';
}

class BatPointsTest : public ::testing::TestWithParam<TPointsCase> {};

TEST_P(BatPointsTest, FromOneMeasurement) {
  const TPointsCase& c = GetParam();
  // Filled with -1, so a refused calculation can be seen to write nothing.
  TBatPoints p{-1, -1, -1, -1};
  // The U texts "", "abc" and "0" all end as ZeroVoltage, so a text that does not parse counts as
  // zero.
  EXPECT_EQ(CalcBatPoints(c.R, StrToFloatSafe(QString::fromUtf8(c.U)), p), c.Result);
  // A refused calculation leaves the output alone.
  const TBatPoints untouched{-1, -1, -1, -1};
  EXPECT_EQ(p, c.Result == TBatCalc::Ok ? c.Points : untouched);
}

// R = 200 with U 4.2 gives R itself, 200, as the top threshold. "4,2" and " 4.2 " give the same
// values, a negative U negates all four, and R = 0 with U = 0 is still ZeroVoltage.
INSTANTIATE_TEST_SUITE_P(
    Values, BatPointsTest,
    ::testing::Values(TPointsCase{200, "4.2", TBatCalc::Ok, {157, 167, 190, 200}},
                      // 35 x 3.5 = 122.5 goes to the even 122.
                      TPointsCase{35, "1", TBatCalc::Ok, {116, 122, 140, 147}},
                      TPointsCase{150, "1", TBatCalc::Ok, {495, 525, 600, 628}},
                      TPointsCase{15, "4.2", TBatCalc::Ok, {12, 13, 14, 15}},
                      TPointsCase{200, "4,2", TBatCalc::Ok, {157, 167, 190, 200}},
                      TPointsCase{200, " 4.2 ", TBatCalc::Ok, {157, 167, 190, 200}},
                      TPointsCase{200, "-4.2", TBatCalc::Ok, {-157, -167, -190, -200}},
                      TPointsCase{200, "0", TBatCalc::ZeroVoltage, {}},
                      TPointsCase{0, "0", TBatCalc::ZeroVoltage, {}},
                      TPointsCase{200, "", TBatCalc::ZeroVoltage, {}},
                      TPointsCase{200, "abc", TBatCalc::ZeroVoltage, {}},
                      // A scale no 64-bit integer holds.
                      TPointsCase{INT_MAX, "1e-4000", TBatCalc::OutOfRange, {}}));

// The edits' texts, whether BuildHardInfo must accept them, and the message it must give if it
// does not.
struct TRecordCase {
  const char* Name;
  TCalibrEdits Edits;
  bool Ok;
  const char* Error;
};

// Varies only vEMPTY and vFRQ_CORR. The second text, 120, must land in byte 2 and the third, 130,
// in byte 1, so the edits are not in the record's byte order. The four flags set or clear Mode
// bits 0..3.
TCalibrEdits Edits(const char* Empty, const char* Frq) {
  TCalibrEdits e{QString::fromUtf8(Empty),  "120", "130", "200", "5", "6", QString::fromUtf8(Frq),
                 {true, false, true, false}};
  return e;
}

void PrintTo(const TRecordCase& C, std::ostream* Os) { *Os << C.Name; }

class HardInfoTest : public ::testing::TestWithParam<TRecordCase> {};

TEST_P(HardInfoTest, FromTheEdits) {
  const TRecordCase& c = GetParam();
  THardInfo current;
  current.Mode = 0xF2;  // bits 4..7 set, bit 1 set
  current.Reserv = {1, 2, 3, 4, 5, 6};
  current.vEMPTY = 9;
  THardInfo out = current;
  // out starts as current with vEMPTY 77, so a refusal can be seen to leave it untouched.
  out.vEMPTY = 77;
  QString error;
  ASSERT_EQ(BuildHardInfo(current, c.Edits, out, error), c.Ok) << error.toStdString();
  if (!c.Ok) {
    EXPECT_EQ(error, QString::fromUtf8(c.Error));
    EXPECT_EQ(out.vEMPTY, 77);  // untouched
    return;
  }
  uint8_t b[THardInfo::kSize];
  out.ToBytes(b);
  // vEMPTY, vRECHARGE, vWARNING, vFULL, vCorPulse, vCorAvg, vFRQ_CORR, Mode, Reserv.
  EXPECT_EQ(b[0], uint8_t(StrToInt(c.Edits.vEMPTY.toStdString())));
  EXPECT_EQ(b[1], 130);
  EXPECT_EQ(b[2], 120);
  EXPECT_EQ(b[3], 200);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(b[5], 6);
  // vFRQ_CORR is stored as a signed byte: -5 becomes 0xFB and -128 becomes 0x80.
  EXPECT_EQ(b[6], uint8_t(int8_t(StrToInt(c.Edits.vFRQ_CORR.toStdString()))));
  EXPECT_EQ(b[7], 0xF5);  // 4..7 kept, 0 and 2 set, 1 cleared
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[8 + i], i + 1);
}

// 255 and 127 are the highest accepted values and -128 the lowest. One past each edge is refused
// with the field's name and range, and a non-integer or empty text is refused with the parser's
// message.
INSTANTIATE_TEST_SUITE_P(
    Edits, HardInfoTest,
    ::testing::Values(
        TRecordCase{"InRange", Edits("100", "0"), true, ""},
        TRecordCase{"ByteEdges", Edits("255", "127"), true, ""},
        TRecordCase{"NegativeFrequencyCorrection", Edits("0", "-5"), true, ""},
        TRecordCase{"LowestFrequencyCorrection", Edits("0", "-128"), true, ""},
        TRecordCase{"ThresholdAboveByte", Edits("256", "0"), false,
                    "Значение vEMPTY = 256 вне пределов 0..255."},
        TRecordCase{"ThresholdNegative", Edits("-1", "0"), false,
                    "Значение vEMPTY = -1 вне пределов 0..255."},
        TRecordCase{"FrequencyCorrectionAbove", Edits("0", "128"), false,
                    "Значение vFRQ_CORR = 128 вне пределов -128..127."},
        TRecordCase{"FrequencyCorrectionBelow", Edits("0", "-129"), false,
                    "Значение vFRQ_CORR = -129 вне пределов -128..127."},
        TRecordCase{"NotAnInteger", Edits("1.5", "0"), false, "'1.5' is not a valid integer value"},
        TRecordCase{"Empty", Edits("0", ""), false, "'' is not a valid integer value"}),
    [](const ::testing::TestParamInfo<TRecordCase>& I) { return I.param.Name; });

}  // namespace
