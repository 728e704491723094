// Fault modes of the simulated device, one table row each, on the version
// request F0 0F 01 00 01 00 55 whose sound reply is
// C0 03 01 02 01 51 30 63 55.
#include <gtest/gtest.h>

#include "sim/SimDevice.h"
#include "tests/sim/SimTestUtil.h"

namespace {

const TBytes kVersionReq = {0xF0, 0x0F, 0x01, 0x00, 0x01, 0x00, 0x55};
// Check byte 01^02^01^51^30 = 63.
const TBytes kVersionRep = {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55};

struct TFaultCase {
  const char* Name;
  // Brace order as used below: fault kind, how many requests of the command it applies to, then a
  // number whose meaning depends on the kind.
  TSimFault Fault;
  TBytes Output;  // all the device sends at once for the faulty request
  // Whether TakeDisconnectRequest should report a pending drop of the line after the faulty
  // request.
  bool Disconnect = false;
};
void PrintTo(const TFaultCase& c, std::ostream* os) { *os << c.Name; }

class SimFault : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(SimFault, ShapesTheReplyThenWearsOff) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // Faults are keyed by command, here 0x01, the version request.
  dev.SetFault(0x01, GetParam().Fault);
  EXPECT_EQ(Exchange(dev, kVersionReq), GetParam().Output);
  EXPECT_EQ(dev.TakeDisconnectRequest(), GetParam().Disconnect);
  EXPECT_FALSE(dev.TakeDisconnectRequest());  // reported once
  // Count was 1: the next request is answered soundly.
  EXPECT_EQ(Exchange(dev, kVersionReq), kVersionRep);
}

// BadChecksum and BadEnd send 63 and 55 with all bits flipped (9C, AA). WrongLength rewrites the
// length byte, cuts the data or pads it with zero, and recomputes the check: for length 1,
// 01^01^01^51 = 50. WrongCmd with no number flips the command to FE: 01^02^FE^51^30 = 9C.
// Disconnect sends only the first four bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimFault,
    ::testing::Values(
        TFaultCase{"Drop", {TSimFaultKind::Drop}, {}},
        TFaultCase{"BadChecksum",
                   {TSimFaultKind::BadChecksum},
                   {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x9C, 0x55}},
        TFaultCase{"BadEnd",
                   {TSimFaultKind::BadEnd},
                   {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0xAA}},
        TFaultCase{"WrongLengthShort",
                   {TSimFaultKind::WrongLength, 1, 1},
                   {0xC0, 0x03, 0x01, 0x01, 0x01, 0x51, 0x50, 0x55}},
        TFaultCase{"WrongLengthLong",
                   {TSimFaultKind::WrongLength, 1, 3},
                   {0xC0, 0x03, 0x01, 0x03, 0x01, 0x51, 0x30, 0x00, 0x62, 0x55}},
        TFaultCase{"WrongLengthEmpty",
                   {TSimFaultKind::WrongLength, 1, 0},
                   {0xC0, 0x03, 0x01, 0x00, 0x01, 0x00, 0x55}},
        TFaultCase{"WrongCmdGiven",
                   {TSimFaultKind::WrongCmd, 1, 0x02},
                   {0xC0, 0x03, 0x01, 0x02, 0x02, 0x51, 0x30, 0x60, 0x55}},
        TFaultCase{"WrongCmdInverted",
                   {TSimFaultKind::WrongCmd},
                   {0xC0, 0x03, 0x01, 0x02, 0xFE, 0x51, 0x30, 0x9C, 0x55}},
        TFaultCase{"NoiseBefore",
                   {TSimFaultKind::NoiseBefore, 1, 3},
                   {0xAA, 0x00, 0xFF, 0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55}},
        TFaultCase{"Double",
                   {TSimFaultKind::Double},
                   {0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55, 0xC0, 0x03, 0x01, 0x02,
                    0x01, 0x51, 0x30, 0x63, 0x55}},
        TFaultCase{"Disconnect", {TSimFaultKind::Disconnect}, {0xC0, 0x03, 0x01, 0x02}, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SimFault, DropCountsRequestsOfItsCommandOnly) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // A count of 2 consumes two version requests.
  dev.SetFault(0x01, {TSimFaultKind::Drop, 2});
  EXPECT_TRUE(Exchange(dev, kVersionReq).empty());
  // Another command is not touched and does not use up the fault.
  EXPECT_EQ(Exchange(dev, {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55}).size(), 10u);
  EXPECT_TRUE(Exchange(dev, kVersionReq).empty());
  EXPECT_EQ(Exchange(dev, kVersionReq), kVersionRep);
  // Dropped requests are still in the log: the host did send them.
  EXPECT_EQ(dev.Requests().size(), 4u);
}

TEST(SimFault, DroppedWriteChangesNothing) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // The power-off command is dropped before it runs, so the device stays powered.
  dev.SetFault(0x08, {TSimFaultKind::Drop});
  EXPECT_TRUE(Exchange(dev, {0xF0, 0x0F, 0x01, 0x01, 0x08, 0x00, 0x08, 0x55}).empty());
  EXPECT_TRUE(dev.Powered());
}

TEST(SimFault, FaultsQueueUpAndClear) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // Faults for one command queue up in the order they were set, and each is used up before the
  // next applies.
  dev.SetFault(0x01, {TSimFaultKind::Drop});
  dev.SetFault(0x01, {TSimFaultKind::BadEnd});
  dev.SetFault(0x01, {TSimFaultKind::Drop, 5});
  EXPECT_TRUE(Exchange(dev, kVersionReq).empty());
  EXPECT_EQ(Exchange(dev, kVersionReq).back(), 0xAA);
  // The third fault, a Drop with count 5, is still active here until ClearFaults removes it.
  EXPECT_TRUE(Exchange(dev, kVersionReq).empty());
  dev.ClearFaults();
  EXPECT_EQ(Exchange(dev, kVersionReq), kVersionRep);
}

TEST(SimFault, LateReplyAppearsWhenDue) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // The number 300 is the delay in ms before the reply becomes due.
  dev.SetFault(0x01, {TSimFaultKind::Late, 1, 300});
  EXPECT_TRUE(Exchange(dev, kVersionReq).empty());
  EXPECT_EQ(dev.PendingOutput(), 0u);
  EXPECT_EQ(dev.MsUntilDue(), 300);
  // A sound request meanwhile does not overtake the late reply.
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55});
  clock.Advance(299);
  EXPECT_TRUE(TakeAll(dev).empty());
  clock.Advance(1);
  EXPECT_EQ(dev.MsUntilDue(), 0);
  // 9 bytes of version reply plus 10 bytes of firmware reply.
  EXPECT_EQ(dev.PendingOutput(), 19u);
  EXPECT_EQ(TakeAll(dev), (TBytes{0xC0, 0x03, 0x01, 0x02, 0x01, 0x51, 0x30, 0x63, 0x55, 0xC0, 0x03,
                                  0x01, 0x03, 0x09, 0x01, 0x02, 0x03, 0x0B, 0x55}));
  // -1 means nothing is scheduled any more.
  EXPECT_EQ(dev.MsUntilDue(), -1);
}

TEST(SimFault, SplitReplyComesInTimedPieces) {
  TFakeClock clock;
  TSimDevice dev(clock);
  // The 9-byte reply goes out in pieces of 3, one piece every kSplitGapMs.
  dev.SetFault(0x01, {TSimFaultKind::Split, 1, 3});
  EXPECT_EQ(Exchange(dev, kVersionReq), (TBytes{0xC0, 0x03, 0x01}));
  EXPECT_EQ(dev.MsUntilDue(), TSimDevice::kSplitGapMs);
  clock.Advance(TSimDevice::kSplitGapMs);
  EXPECT_EQ(TakeAll(dev), (TBytes{0x02, 0x01, 0x51}));
  clock.Advance(TSimDevice::kSplitGapMs);
  EXPECT_EQ(TakeAll(dev), (TBytes{0x30, 0x63, 0x55}));
}

TEST(SimFault, DisconnectLosesWhatWasStillQueued) {
  TFakeClock clock;
  TSimDevice dev(clock);
  dev.SetFault(0x01, {TSimFaultKind::Disconnect});
  Send(dev, kVersionReq);
  // The firmware reply queued after the faulty one is lost together with the line.
  Send(dev, {0xF0, 0x0F, 0x01, 0x00, 0x09, 0x08, 0x55});
  // Only the half reply is due before the drop, even to a reader asking for more.
  EXPECT_EQ(dev.PendingOutput(), 4u);
  uint8_t buf[64];
  EXPECT_EQ(dev.TakeOutput(buf, sizeof buf), 4u);
  EXPECT_EQ(dev.PendingOutput(), 0u);
  EXPECT_TRUE(dev.TakeDisconnectRequest());
}

TEST(SimFault, TakeOutputNeverExceedsMax) {
  TFakeClock clock;
  TSimDevice dev(clock);
  Send(dev, kVersionReq);
  uint8_t buf[4];
  // The other five bytes of the reply stay queued for the next call.
  EXPECT_EQ(dev.TakeOutput(buf, 4), 4u);
  EXPECT_EQ(TBytes(buf, buf + 4), (TBytes{0xC0, 0x03, 0x01, 0x02}));
  EXPECT_EQ(TakeAll(dev), (TBytes{0x01, 0x51, 0x30, 0x63, 0x55}));
}

}  // namespace
