// The data-exchange window offscreen, on a link to the simulated device.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>

#include "sim/SimTcpServer.h"
#include "tests/common/PumpUntil.h"
#include "tests/dialogs/IOWindowRig.h"
#include "worker/DevProtocol.h"

namespace {

// Colours as the tests below pair them with kinds of line: fuchsia for sent bytes, red for sent
// commands, teal for received bytes and their left-out counts, green for received commands.
const QColor kFuchsia(255, 0, 255), kRed(255, 0, 0), kTeal(0, 128, 128), kGreen(0, 128, 0);

// Only the press is sent, with Return as its key and "\r" as its text, straight to the widget.
void PressEnter(QWidget* W) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(W, &press);
}

// A left-button double click at (10,10) in the widget's own coordinates, delivered directly
// instead of through the window system.
void DoubleClick(QWidget* W) {
  const QPointF at(10, 10);
  QMouseEvent e(QEvent::MouseButtonDblClick, at, W->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(W, &e);
}

// Builds a command for device 1 whose Size is the number of Data bytes, copied to the start of
// c.Data; Data must be no longer than c.Data.
TIOCmd Command(uint8_t Code, std::vector<uint8_t> Data = {}) {
  TIOCmd c;
  c.NDev = 1;
  c.Cmd = Code;
  c.Size = static_cast<int32_t>(Data.size());
  std::copy(Data.begin(), Data.end(), c.Data.begin());
  return c;
}

// Seven bytes used both as a sent frame and as received bytes; the tests match them only by their
// hex text.
const std::vector<uint8_t> kStateRequest = {0xF0, 0x0F, 0x01, 0x00, 0x02, 0x03, 0x55};

// A tick that moves on every reading, each time by 1 ms more than the time
// before, so that which reading a value came from shows in the lines.
class TSpeedingClock final : public IClock {
 public:
  // Each reading adds one more than the step before: 1000+1=1001, +2=1003, +3=1006, +4=1010,
  // +5=1015; the fields are mutable because IClock reads through a const method.
  uint64_t NowMs() const override { return now_ += ++step_; }

 private:
  mutable uint64_t now_ = 1000;
  mutable uint64_t step_ = 0;
};

// Bytes through the USB receive path, as the device sent them.
void Receive(TIORig& Rig, const std::vector<uint8_t>& Bytes) {
  // The bytes go to the front of a zeroed buffer and n carries their count; they must fit
  // TBuff_Read.
  TBuff_Read b{};
  std::copy(Bytes.begin(), Bytes.end(), b.begin());
  int n = static_cast<int>(Bytes.size());
  Rig.Link->OnUSBData(b, n);
}

// The prefix of a left-out count line for received bytes; the number of bytes follows it.
const QString kLeftOutBytes = QStringLiteral("<--:... не показано байт: ");

}  // namespace

TEST(IOWindow, EachKindOfLineShowsItsTextInItsColour) {
  TIORig rig;
  TfrmIO& w = rig.W();
  // Raw byte lines are switched on here; without these two boxes only the command lines would
  // appear.
  w.cbOutData->setChecked(true);
  w.cbInData->setChecked(true);
  w.show();
  TCommandQueue& q = rig.Link->Queue();
  const std::vector<uint8_t> reply = {0xC0, 0x03, 0x01, 0x03, 0x08, 0x0A, 0x0B, 0x0C, 0x04, 0x55};
  // Each step advances the monitor's clock, then makes one call the way
  // the queue and the receive path make it.
  struct TStep {
    // Milliseconds added to the rig's clock before the call.
    uint64_t AdvanceMs;
    std::function<void()> Call;
    // The line expected to become the newest one in the monitor.
    TShownLine Line;
  } steps[] = {
      {0, [&] { q.OnOutData(kStateRequest.data(), 7); }, {"-->:F0 0F 01 00 02 03 55 ", kFuchsia}},
      {201, [&] { q.OnOutCmd(Command(0x02)); }, {"00201: NDev:01 Cmd:02  []", kRed}},
      {12, [&] { q.OnInData(reply.data(), 10); }, {"<--:C0 03 01 03 08 0A 0B 0C 04 55 ", kTeal}},
      {0,
       [&] {
         q.OnInCmd(Command(0x08, {0x0A, 0x0B, 0x0C}));
       },
       {"00012: NDev:01 Cmd:08  [0A 0B 0C]", kGreen}},
      // Later replies measure from the same sent command.
      {5, [&] { q.OnInCmd(Command(0x08)); }, {"00017: NDev:01 Cmd:08  []", kGreen}},
      {123456 - 17, [&] { q.OnOutCmd(Command(0x02)); }, {"123456: NDev:01 Cmd:02  []", kRed}},
      {7, [&] { q.OnOutCmd(Command(0xFF, {0x00})); }, {"00007: NDev:01 Cmd:FF  [00]", kRed}},
  };
  // The whole list is compared after every step, so a change to an earlier line fails as well as a
  // wrong new one.
  std::vector<TShownLine> want;
  for (TStep& s : steps) {
    rig.Clock.Advance(s.AdvanceMs);
    s.Call();
    want.push_back(s.Line);
    // ASSERT stops at the first mismatch; the message names the line that was expected last.
    ASSERT_EQ(rig.Lines(), want) << want.back().Text.toStdString();
  }
}

TEST(IOWindow, PauseLosesLinesButCountsBytesAndAHiddenWindowCountsNothing) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.show();
  TCommandQueue& q = rig.Link->Queue();
  const std::vector<uint8_t> reply = {0xC0, 0x03, 0x01, 0x00, 0x08, 0x09, 0x55};
  auto receive = [&] {
    TBuff_Read b{};
    std::copy(reply.begin(), reply.end(), b.begin());
    int n = static_cast<int>(reply.size());
    rig.Link->OnUSBData(b, n);  // the USB receive path
  };

  // The window was shown at the clock's start, so this sent line reads 00050 and becomes the
  // reference.
  rig.Clock.Advance(50);
  q.OnOutCmd(Command(0x02));  // "00050", the reference of what follows
  w.cbPause->setChecked(true);
  rig.Clock.Advance(100);
  q.OnOutCmd(Command(0x03));
  receive();
  // Only the 00050 line is there: the paused sent command and the paused reply wrote nothing.
  EXPECT_EQ(rig.Lines().size(), 1u) << "no line while paused";
  // The seven received bytes still count while paused.
  EXPECT_EQ(w.stBytes->text(), "7") << "bytes are counted while paused";
  w.cbPause->setChecked(false);
  rig.Clock.Advance(10);
  q.OnOutCmd(Command(0x04));
  // 50 + 100 + 10 = 160 against the reference at 50 gives 110: the paused command at 150 did not
  // move the reference.
  EXPECT_EQ(rig.Lines().back().Text, "00110: NDev:01 Cmd:04  []")
      << "measured from the last line written before the pause";

  // Sent-command lines switched off: none written, and replies keep
  // measuring from the last one that was.
  w.cbOutCmd->setChecked(false);
  rig.Clock.Advance(30);
  q.OnOutCmd(Command(0x05));
  rig.Clock.Advance(20);
  // The reply comes at 210; 210 - 160, from the 0x04 line, gives the 00050 checked below.
  receive();
  const std::vector<TShownLine> lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].Text, "00050: NDev:01 Cmd:08  []");
  // Seven bytes from before and seven from this reply: 7 + 7 = 14.
  EXPECT_EQ(w.stBytes->text(), "14");

  w.hide();
  receive();
  // RxBytes is read directly because stBytes is reset on showing.
  EXPECT_EQ(w.Monitor().RxBytes(), 14u) << "nothing is counted while hidden";
  w.show();
  EXPECT_EQ(w.stBytes->text(), "0");
  EXPECT_TRUE(rig.Lines().empty()) << "showing clears the monitor";
}

TEST(IOWindow, DoubleClickClearsAndTheNextSentLineMeasuresFromThere) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.show();
  TCommandQueue& q = rig.Link->Queue();
  // A sent command before the clear, 5042 ms before the next one.
  q.OnOutCmd(Command(0x02));
  rig.Link->OnRxChunk(kStateRequest.data(), 7);
  ASSERT_EQ(w.stBytes->text(), "7");
  rig.Clock.Advance(5000);
  // The double click goes to the viewport, the widget that receives the log's mouse events.
  DoubleClick(w.reLog->viewport());
  EXPECT_TRUE(rig.Lines().empty());
  EXPECT_EQ(w.stBytes->text(), "0");
  rig.Link->OnRxChunk(kStateRequest.data(), 7);
  EXPECT_EQ(w.stBytes->text(), "7") << "the count starts again from 0";
  rig.Clock.Advance(42);
  q.OnOutCmd(Command(0x02));
  // 42, not 5042: the clear is the new reference, not the earlier sent command.
  EXPECT_EQ(rig.Lines().back().Text, "00042: NDev:01 Cmd:02  []");
}

// Each case gets a fresh rig with all four kinds on; paused, its call gives no line, and unpaused
// the same call gives exactly one.
TEST(IOWindow, PauseStopsEveryKindOfLine) {
  const std::vector<uint8_t> junk = {0x01, 0x02, 0x03};
  const std::vector<uint8_t> reply = {0xC0, 0x03, 0x01, 0x00, 0x08, 0x09, 0x55};
  struct TCase {
    const char* Name;
    std::function<void(TIORig&)> Call;
  } cases[] = {
      {"sent bytes", [](TIORig& R) { R.Link->Queue().OnOutData(kStateRequest.data(), 7); }},
      {"received bytes", [&](TIORig& R) { Receive(R, junk); }},
      {"sent command", [](TIORig& R) { R.Link->Queue().OnOutCmd(Command(0x02)); }},
      {"received command",
       [&](TIORig& R) {
         // Received-byte lines are off in this case so that the reply gives only its command line
         // and the count of one holds.
         R.W().cbInData->setChecked(false);
         Receive(R, reply);
       }},
  };
  for (const TCase& c : cases) {
    TIORig rig;
    TfrmIO& w = rig.W();
    // Every kind is switched on so that only the pause can keep a line out.
    for (QCheckBox* b : {w.cbOutData, w.cbOutCmd, w.cbInData, w.cbInCmd}) b->setChecked(true);
    w.show();
    w.cbPause->setChecked(true);
    c.Call(rig);
    EXPECT_TRUE(rig.Lines().empty()) << c.Name;
    w.cbPause->setChecked(false);
    c.Call(rig);
    EXPECT_EQ(rig.Lines().size(), 1u) << c.Name;
  }
}

TEST(IOWindow, ASentCommandLineReadsTheTickAgainForBothReferences) {
  TSpeedingClock clock;  // readings 1001, 1003, 1006, 1010, 1015, ...
  TIORig rig(false, &clock);
  TfrmIO& w = rig.W();
  w.show();  // clearing: reading 1001 is the reference
  TCommandQueue& q = rig.Link->Queue();
  q.OnOutCmd(Command(0x02));  // 1003 - 1001; then reading 1006 for both
  q.OnInCmd(Command(0x02));   // 1010 - 1006
  q.OnOutCmd(Command(0x02));  // 1015 - 1006
  const std::vector<TShownLine> lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // 1003 - 1001 = 2: measured from the reading taken when showing cleared the monitor.
  EXPECT_EQ(lines[0].Text, "00002: NDev:01 Cmd:02  []");
  EXPECT_EQ(lines[1].Text, "00004: NDev:01 Cmd:02  []");
  // 1015 - 1006 = 9: the received line at 1010 did not move the reference, and the first sent line
  // took a fresh reading for it.
  EXPECT_EQ(lines[2].Text, "00009: NDev:01 Cmd:02  []");
}

TEST(IOWindow, FontsAndTheWidthOfTheCommandBoxes) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.show();
  struct TCase {
    const char* Name;
    QWidget* Widget;
    QString Family;
  } fonts[] = {{"window", &w, "Tahoma"}, {"monitor", w.reLog, "Courier New"}};
  for (const TCase& c : fonts) {
    ASSERT_FALSE(c.Widget->font().families().isEmpty()) << c.Name;
    EXPECT_EQ(c.Widget->font().families().front(), c.Family) << c.Name;
    EXPECT_EQ(c.Widget->font().pixelSize(), 11) << c.Name;
  }
  // Where Courier New is missing the monitor still asks for characters of
  // one width: by its style hint, and by a fixed-pitch family named after it.
  const QFont mono = w.reLog->font();
  EXPECT_TRUE(mono.styleHint() == QFont::TypeWriter || mono.styleHint() == QFont::Monospace)
      << "style hint " << mono.styleHint();
  EXPECT_TRUE(mono.fixedPitch()) << "fixed pitch asked for";
  // The families after the first are the ones tried when the first is missing.
  const QStringList fallbacks = mono.families().mid(1);
  EXPECT_FALSE(fallbacks.isEmpty()) << "no family after Courier New";
  for (const QString& f : fallbacks) {
    EXPECT_TRUE(QFontDatabase::isFixedPitch(f))
        << "a fallback of varying width: " << f.toStdString();
  }
  // Whatever font stands in, its characters are all of one width, so the
  // hex columns line up.
  const QFontMetrics fm(w.reLog->font());
  // 'i' and 'W' have the same advance only in a font of one width, whatever family was really
  // picked.
  EXPECT_EQ(fm.horizontalAdvance('i'), fm.horizontalAdvance('W'))
      << "a fixed-pitch font where it is missing: "
      << QFontInfo(w.reLog->font()).family().toStdString();
  // Both command boxes are exactly 22 pixels wide.
  EXPECT_EQ(w.edNDev->width(), 22);
  EXPECT_EQ(w.edCmd->width(), 22);
}

TEST(IOWindow, LinesArePlainTextAndTheMonitorKeepsTheNewestInView) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.show();
  // 300 lines more than the monitor keeps, so the oldest 300 must go.
  const int total = TfrmIO::kMaxLines + 300;
  for (int i = 0; i < total; ++i) {
    const uint8_t b[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    w.Monitor().AddInData(b, 2);
    // Ordinary traffic: as many lines in a period as are written at once.
    if ((i + 1) % TMonitorPacer::kDirectLines == 0) w.Monitor().Pacer.EndPeriod();
  }
  const std::vector<TShownLine> lines = rig.Lines();
  ASSERT_EQ(static_cast<int>(lines.size()), TfrmIO::kMaxLines);
  EXPECT_EQ(lines.front().Text, "<--:01 2C ") << "the oldest lines went";
  // The last is i = kMaxLines + 299, shown as 14 B3, 0x14B3.
  EXPECT_EQ(lines.back().Text, "<--:14 B3 ") << "as written, not as markup";
  QScrollBar* sb = w.reLog->verticalScrollBar();
  EXPECT_GT(sb->maximum(), 0);
  // The scroll bar stands at its maximum: the newest line is in view.
  EXPECT_EQ(sb->value(), sb->maximum());
}

TEST(IOWindow, LongLinesAreKeptUpToTheMonitorsCharacterCap) {
  // Lines of whole chunks ("<--:", three characters a byte, the line end).
  const int lineChars = 4 + 3 * kBuffSize + 1;
  // About 20 lines more than kMaxChars holds, rounded down to an even count so the two-to-a-period
  // case ends on a period's end.
  const int count = (TfrmIO::kMaxChars / lineChars + 20) / 2 * 2;
  struct TCase {
    const char* Name;
    int PerPeriod;
    bool Flood;  // more received chunks than a period shows the count of at once
  } cases[] = {
      {"written at once, each in a period of its own", 1, false},
      {"held, two to a period, and written at its end", 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIORig rig;
    TfrmIO& w = rig.W();
    w.show();
    TMonitorPacer& pacer = w.Monitor().Pacer;
    std::vector<uint8_t> bytes(kBuffSize);
    for (int i = 0; i < count; ++i) {
      if (c.Flood && i % c.PerPeriod == 0) {
        // kDirectCounts + 1 calls to CountNow at each period's start push the pacer past what it
        // writes at once, so the period's lines are held.
        for (int k = 0; k <= TMonitorPacer::kDirectCounts; ++k) pacer.CountNow();
      }
      // Each chunk is filled with its index, so a kept line tells which chunk it came from.
      std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(i));
      w.Monitor().AddInData(bytes.data(), kBuffSize);
      if ((i + 1) % c.PerPeriod == 0) {
        // Loaded is true only in the flood case: there the lines wait for the period's end.
        ASSERT_EQ(pacer.Loaded(), c.Flood) << i;
        pacer.EndPeriod();
      }
    }
    const int chars = w.reLog->document()->characterCount();
    EXPECT_LE(chars, TfrmIO::kMaxChars);
    // Lines leave whole, and only as many as needed to fit: the document stays within one line of
    // the cap.
    EXPECT_GT(chars, TfrmIO::kMaxChars - lineChars) << "no more lines went than needed";
    const std::vector<TShownLine> lines = rig.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (TShownLine{InDataText(bytes.data(), kBuffSize), kTeal}));
    // Each chunk gave one line and only the newest were kept, so the first kept one is chunk count
    // minus the number of lines.
    std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(count - lines.size()));
    EXPECT_EQ(lines.front().Text, InDataText(bytes.data(), kBuffSize))
        << "whole lines, oldest gone";
  }
}

TEST(IOWindow, AFloodIsThinnedOutAndALineSaysHowManyBytesWereLeftOut) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.cbInData->setChecked(true);
  w.show();
  constexpr int kChunks = 40;
  // Chunk i: kBuffSize bytes of the value i + 1, no frame.
  auto chunk = [](int I) { return std::vector<uint8_t>(kBuffSize, static_cast<uint8_t>(I + 1)); };
  for (int i = 0; i < kChunks / 2; ++i) Receive(rig, chunk(i));
  // Its line is expected between the lines of chunks 19 and 20 if both are shown.
  rig.Link->Queue().OnInCmd(Command(0x02));  // a reply amid the flood
  for (int i = kChunks / 2; i < kChunks; ++i) Receive(rig, chunk(i));
  // The period's end writes what was held and shows the count.
  const QString total = QString::number(kChunks * kBuffSize);
  // The count shown only catches up with the period's end, so waiting for the full total waits for
  // the held lines to be written.
  ASSERT_TRUE(PumpUntil([&] { return w.stBytes->text() == total; }));

  const std::vector<TShownLine> lines = rig.Lines();
  uint64_t shown = 0, leftOut = 0;
  int next = 0, leftAt = -1, cmdAt = -1;
  for (int k = 0; k < static_cast<int>(lines.size()); ++k) {
    const TShownLine& l = lines[static_cast<size_t>(k)];
    if (l.Text.startsWith(kLeftOutBytes)) {
      EXPECT_EQ(l.Colour, kTeal) << k;
      // A second left-out line in one period fails here.
      EXPECT_EQ(leftAt, -1) << "one line for what one period left out";
      leftAt = k;
      leftOut += l.Text.mid(kLeftOutBytes.size()).toULongLong();
    } else if (l.Text.startsWith("<--:")) {
      // The first byte's hex is i + 1, which gives back the chunk's index.
      const int i = l.Text.mid(4, 2).toInt(nullptr, 16) - 1;
      const std::vector<uint8_t> bytes = chunk(i);
      EXPECT_EQ(l, (TShownLine{InDataText(bytes.data(), kBuffSize), kTeal})) << k;
      // Chunks may be skipped but never shown out of order.
      EXPECT_GE(i, next) << "in the order received";
      // A chunk from the second half must come after the reply's line, one from the first half
      // before it.
      EXPECT_EQ(i >= kChunks / 2, cmdAt >= 0) << "the reply between the chunks around it";
      next = i + 1;
      shown += kBuffSize;
    } else {
      EXPECT_EQ(l.Colour, kGreen) << k;
      EXPECT_TRUE(l.Text.endsWith("Cmd:02  []")) << k;
      cmdAt = k;
    }
  }
  EXPECT_GT(shown, 0u);
  EXPECT_GT(leftOut, 0u);
  // Every received byte is either in a shown line or in a left-out count, never both and never
  // lost.
  EXPECT_EQ(shown + leftOut, static_cast<uint64_t>(kChunks * kBuffSize))
      << "each byte shown or counted as not shown";
  // The first chunk left out was before the reply, so its count line stands before the reply's
  // line.
  EXPECT_GT(cmdAt, leftAt) << "the left-out line stands where the first left-out chunk was";

  // The flood is over: after a quiet period lines are written at once again.
  ASSERT_TRUE(PumpUntil([&] { return !w.Monitor().Pacer.Loaded(); }));
  const size_t before = rig.Lines().size();
  Receive(rig, kStateRequest);
  // One new line at once, without waiting for a period's end.
  EXPECT_EQ(rig.Lines().size(), before + 1);
  EXPECT_EQ(rig.Lines().back().Text, "<--:F0 0F 01 00 02 03 55 ");
  // The seven new bytes are added to the flood's total.
  EXPECT_EQ(w.stBytes->text(), QString::number(kChunks * kBuffSize + 7));
}

TEST(IOWindow, SentBytesLeftOutAreCountedInTheSentByteColour) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.cbOutData->setChecked(true);
  w.show();
  // The number of lines one period shows: those written at once plus those held.
  const int shown = TMonitorPacer::kDirectLines + TMonitorPacer::kHeldLines;
  // Three more sends than shown, each of seven bytes: 3 × 7 = 21 are left out.
  for (int i = 0; i < shown + 3; ++i) rig.Link->Queue().OnOutData(kStateRequest.data(), 7);
  w.Monitor().Pacer.EndPeriod();
  const std::vector<TShownLine> lines = rig.Lines();
  // One line beyond those shown: the count line for the sent bytes.
  ASSERT_EQ(lines.size(), static_cast<size_t>(shown + 1));
  EXPECT_EQ(lines[shown - 1], (TShownLine{"-->:F0 0F 01 00 02 03 55 ", kFuchsia}));
  EXPECT_EQ(lines.back(), (TShownLine{"-->:... не показано байт: 21", kFuchsia}));
}

// A flood of all four kinds: each kind's left-out lines are counted in a
// line of their own, in that kind's colour, in the order each kind was
// first left out. The two command kinds say the same; only their colour
// tells them apart.
TEST(IOWindow, EachKindLeftOutIsCountedInItsOwnLineAndColour) {
  TIORig rig;
  TfrmIO& w = rig.W();
  for (QCheckBox* c : {w.cbOutData, w.cbOutCmd, w.cbInData, w.cbInCmd}) c->setChecked(true);
  w.show();
  TCommandQueue& q = rig.Link->Queue();
  const std::vector<uint8_t> chunk = {0xC0, 0x03, 0x01, 0x00, 0x08, 0x09, 0x55, 0x00, 0x01, 0x02};
  const std::function<void()> send[] = {
      [&] { q.OnInCmd(Command(0x02)); },
      [&] { q.OnInData(chunk.data(), static_cast<int>(chunk.size())); },
      [&] { q.OnOutCmd(Command(0x02)); },
      [&] { q.OnOutData(kStateRequest.data(), 7); },
  };
  const int shown = TMonitorPacer::kDirectLines + TMonitorPacer::kHeldLines;
  // The kinds take turns in the order of send, so the shown lines cover all four.
  for (int i = 0; i < shown; ++i) send[i % 4]();
  // Left out: in rounds, the kinds in the order above, each a different
  // number of times.
  const int times[] = {5, 4, 2, 3};
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 4; ++k) {
      // Round 0 sends each kind once in the order above, which fixes the order of the count lines.
      if (round < times[k]) send[k]();
    }
  }
  w.Monitor().Pacer.EndPeriod();
  const std::vector<TShownLine> lines = rig.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(shown + 4));
  // The last shown line is from the second kind, the received bytes.
  EXPECT_EQ(lines[shown - 1], (TShownLine{"<--:C0 03 01 00 08 09 55 00 01 02 ", kTeal}))
      << "the last line held";
  const std::vector<TShownLine> leftOut(lines.begin() + shown, lines.end());
  // Command counts carry no "<--:" or "-->:" prefix, so only the colour tells received from sent.
  EXPECT_EQ(leftOut, (std::vector<TShownLine>{{"... не показано команд: 5", kGreen},
                                              {"<--:... не показано байт: 40", kTeal},
                                              {"... не показано команд: 2", kRed},
                                              {"-->:... не показано байт: 21", kFuchsia}}));
}

TEST(IOWindow, UnderAFloodOfJunkTheDeviceIsStillPolled) {
  TIORig rig;
  TfrmIO& w = rig.W();
  for (QCheckBox* c : {w.cbOutData, w.cbOutCmd, w.cbInData, w.cbInCmd}) c->setChecked(true);
  w.show();
  TSimDevice dev;
  TSimTcpServer tcp(dev);
  ASSERT_TRUE(tcp.Start());
  // The worker's target is the simulated device on a local TCP port.
  rig.StartWorker().SetTarget({TTargetKind::Tcp, "127.0.0.1", false, tcp.Port()});
  auto polls = [&] {
    size_t n = 0;
    // Counts only the requests for the device's state, the poll.
    for (const TSimRequest& r : dev.Requests()) n += r.Cmd == DevCmd::State;
    return n;
  };
  // The waits run the event loop as the program does, without a pause of
  // their own between passes: such a pause would read the link slower than
  // the junk comes and leave the replies behind ever more of it.
  ASSERT_TRUE(PumpUntil([&] { return polls() >= 2; }, 60000)) << "polling over TCP";
  tcp.SetJunkRate(1000000);
  // The junk's count is reached before polls are counted again, so the ten below come under the
  // flood.
  ASSERT_TRUE(PumpUntil([&] { return tcp.JunkSent() >= 1000000; }, 60000));
  const size_t before = polls();
  EXPECT_TRUE(PumpUntil([&] { return polls() >= before + 10; }, 60000))
      << "polled under the flood: " << polls() - before;
  std::vector<TShownLine> lines = rig.Lines();
  // The first count line for left-out received bytes shows that the monitor was thinning the
  // flood.
  auto leftOut = std::find_if(lines.begin(), lines.end(),
                              [](const TShownLine& L) { return L.Text.startsWith(kLeftOutBytes); });
  ASSERT_NE(leftOut, lines.end());
  EXPECT_EQ(leftOut->Colour, kTeal);
  // A green Cmd:02 line after it shows the poll replies kept getting through.
  EXPECT_TRUE(std::any_of(leftOut, lines.end(), [](const TShownLine& L) {
    return L.Colour == kGreen && L.Text.contains("Cmd:02");
  })) << "the replies to the polls still show";
  // The junk is stopped before the server goes out of scope.
  tcp.SetJunkRate(0);
}

TEST(IOWindow, ManualSendShowsTheExchangeOfTheTypedCommand) {
  TIORig rig;
  TfrmIO& w = rig.W();
  // These two bytes come back as the data of the reply to command 01, "[12 34]" below.
  rig.Sim.SetVersion(0x12, 0x34);
  // Connects the rig's link to its simulated device before any send.
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
  w.cbOutData->setChecked(true);
  w.show();
  w.edNDev->setText("01");
  w.edCmd->setText("01");
  w.btnOut->click();  // returns with the answer
  ASSERT_EQ(rig.Requests(0x01), 1u);
  const std::vector<TShownLine> lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (TShownLine{"-->:F0 0F 01 00 01 00 55 ", kFuchsia}));
  // 00000 on both lines: the rig's clock did not move during the exchange.
  EXPECT_EQ(lines[1], (TShownLine{"00000: NDev:01 Cmd:01  []", kRed}));
  EXPECT_EQ(lines[2], (TShownLine{"00000: NDev:01 Cmd:01  [12 34]", kGreen}));
  EXPECT_EQ(w.stBytes->text(), "9");
  EXPECT_EQ(w.stNThread->text(), "0");
}

// The lines of one exchange are in the monitor at once, and the monitor is
// repainted once for them (with the scroll), not once per line; it is never
// left frozen.
TEST(IOWindow, TheLinesOfAnExchangeCostOneRepaintOfTheMonitor) {
  TIORig rig;
  TfrmIO& w = rig.W();
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
  w.cbOutData->setChecked(true);
  w.cbInData->setChecked(true);
  w.show();
  // Updates are off on the monitor for a while after lines come; waiting for them to return makes
  // the count below start from a settled monitor.
  ASSERT_TRUE(PumpUntil([&] { return w.reLog->updatesEnabled(); }, 2000));
  // PumpUntil with a false condition simply runs the event loop for 200 ms.
  PumpUntil([] { return false; }, 200);  // the paints the showing asked for
  struct TPaints : QObject {
    int N = 0;
    // Counts the viewport's paint events without consuming them.
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint) ++N;
      return false;
    }
  } paints;
  w.reLog->viewport()->installEventFilter(&paints);
  // With both byte kinds on, one exchange gives four lines: sent bytes, sent command, received
  // bytes, received command.
  w.btnOut->click();  // returns with the answer: four lines
  EXPECT_EQ(rig.Lines().size(), 4u);
  // At least one paint must come; none would mean updates stayed off.
  ASSERT_TRUE(PumpUntil([&] { return paints.N > 0; }, 2000)) << "the monitor stayed frozen";
  PumpUntil([] { return false; }, 300);
  // Exactly one after another 300 ms: the four lines were painted together.
  EXPECT_EQ(paints.N, 1);
  w.reLog->viewport()->removeEventFilter(&paints);
}

// What the device receives for the typed boxes: blanks separate values,
// letters of either case are hex digits and every value keeps its low 8 bits.
struct TTypedSend {
  const char* Name;
  const char* NDev;
  const char* Cmd;
  const char* Data;
  uint8_t WantNDev, WantCmd;
  std::vector<uint8_t> WantData;
};
// Lets gtest print a case by its Name in failure messages.
void PrintTo(const TTypedSend& C, std::ostream* Os) { *Os << C.Name; }

class IOWindowTypedSend : public ::testing::TestWithParam<TTypedSend> {};

TEST_P(IOWindowTypedSend, ReachesTheDeviceAsTyped) {
  const TTypedSend& c = GetParam();
  TIORig rig;
  TfrmIO& w = rig.W();
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
  w.show();
  w.edNDev->setText(c.NDev);
  w.edCmd->setText(c.Cmd);
  w.edData->setText(c.Data);
  w.btnOut->click();
  const std::vector<TSimRequest> reqs = rig.Sim.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].NDev, c.WantNDev);
  EXPECT_EQ(reqs[0].Cmd, c.WantCmd);
  EXPECT_EQ(reqs[0].Data, c.WantData);
}

// "01 02  a0": two blanks give one zero byte between; "101", "17E" and "1FE 100" keep their low 8
// bits: 0x01, 0x7E, 0xFE and 0x00.
INSTANTIATE_TEST_SUITE_P(
    Boxes, IOWindowTypedSend,
    ::testing::Values(
        TTypedSend{
            "TwoBlanksAndLowerCase", "1", "7e", "01 02  a0", 0x01, 0x7E, {0x01, 0x02, 0x00, 0xA0}},
        TTypedSend{"AboveFFKeepsTheLow8Bits", "101", "17E", "1FE 100", 0x01, 0x7E, {0xFE, 0x00}}),
    [](const ::testing::TestParamInfo<TTypedSend>& I) { return std::string(I.param.Name); });

TEST(IOWindow, ManualSendIsQueuedWithItsOwnTimeOutOf500) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TIORig rig;
  TfrmIO& w = rig.W();
  // The link's log goes into the temporary directory, removed with it.
  rig.Link->LogDir = (dir.path() + "/~Log").toStdString();
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, true));
  w.show();
  w.btnOut->click();
  QFile log(QString::fromStdString(rig.Link->LogFileName()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray recs = log.readAll();
  // At least 48 bytes of records must be there before they are read.
  ASSERT_GE(recs.size(), 48);
  const auto* queued = reinterpret_cast<const uint8_t*>(recs.constData());
  EXPECT_EQ(queued[8], 0) << "the queued record";
  // Bytes 24 to 27 read as a little-endian 32-bit value must give 500.
  EXPECT_EQ(queued[24] | queued[25] << 8 | queued[26] << 16 | queued[27] << 24, 500);
}

TEST(IOWindow, MoreDataThanAFrameCarriesIsRefusedWithAMessage) {
  TIORig rig;
  TfrmIO& w = rig.W();
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
  w.show();
  w.edCmd->setText("7E");
  QString text;
  // 255 values from "00 " to "fe ", each followed by a blank; with "FF" added there are 256.
  for (int i = 0; i < 255; ++i) text += QStringLiteral("%1 ").arg(i & 0xFF, 2, 16, QChar('0'));
  w.edData->setText(text + "FF");  // 256 bytes
  w.btnOut->click();
  // One error, titled as shown, naming 255; nothing reached the device or the monitor.
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_EQ(rig.Errors[0].first, QStringLiteral("Ошибка"));
  EXPECT_TRUE(rig.Errors[0].second.contains("255")) << rig.Errors[0].second.toStdString();
  EXPECT_TRUE(rig.Sim.Requests().empty());
  EXPECT_TRUE(rig.Lines().empty());

  // The trailing blank adds no value, leaving 255 bytes, which are accepted.
  w.edData->setText(text);  // 255 bytes: one full frame
  w.btnOut->click();
  EXPECT_EQ(rig.Errors.size(), 1u);
  // The send is waited for here, not taken as done on return from click.
  ASSERT_TRUE(WaitUntil([&] { return rig.Sim.Requests().size() == 1; }, 10000));
  EXPECT_EQ(rig.Sim.Requests()[0].Data.size(), 255u);
}

TEST(IOWindow, ManualSendWhileTheLinkIsDownShowsNothing) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.cbOutData->setChecked(true);
  w.cbInData->setChecked(true);
  w.show();
  w.btnOut->click();  // returns: the queue completes it at once as failed
  // The link was never connected in this test; the queue's count going to 0 shows the send was
  // completed without an exchange.
  ASSERT_TRUE(WaitUntil([&] { return rig.Link->Queue().Count() == 0; }, 10000));
  EXPECT_TRUE(rig.Lines().empty());
  EXPECT_TRUE(rig.Sim.Requests().empty());
}

TEST(IOWindow, EnterConnectsInTheTargetBoxAndSendsInTheCommandAndDataBoxes) {
  struct TCase {
    const char* Name;
    // A pointer to the box's member, so each case picks its box from a fresh window.
    QLineEdit* TfrmIO::*Box;
    bool Sends, Connects;
  } cases[] = {
      {"edDevName", &TfrmIO::edDevName, false, true},    {"edCmd", &TfrmIO::edCmd, true, false},
      {"edData", &TfrmIO::edData, true, false},          {"edNDev", &TfrmIO::edNDev, false, false},
      {"edBaudRate", &TfrmIO::edBaudRate, false, false},
  };
  for (const TCase& c : cases) {
    TIORig rig;
    TfrmIO& w = rig.W();
    ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
    w.show();
    // Only a connect from the box would use 9600; the link was opened at 19200, so BaudUsed tells
    // whether one happened.
    w.edBaudRate->setText("9600");  // a connect from the box is told by its rate
    QLineEdit* box = w.*c.Box;
    PressEnter(box);
    // Runs the work queued by the key press before counting.
    GuiThread::ProcessMessages();
    EXPECT_EQ(rig.Requests(0x01), c.Sends ? 1u : 0u) << c.Name;
    EXPECT_EQ(rig.Link->BaudUsed(), c.Connects ? 9600 : 19200) << c.Name;
  }
}

TEST(IOWindow, ABaudBoxThatIsNoIntegerStopsTheConnectBeforeAnythingCloses) {
  TIORig rig;
  TfrmIO& w = rig.W();
  ASSERT_TRUE(rig.Link->Connect("VARN41", true, 19200, false));
  w.show();
  w.edDevName->setText("127.0.0.1");
  w.cbUSB->setChecked(false);
  w.edBaudRate->setText("12a");
  // The rate box fails to parse before any connect, so the link opened before stays as it was.
  w.btnConnect->click();
  ASSERT_EQ(rig.Errors.size(), 1u);
  EXPECT_EQ(rig.Errors[0].second, QStringLiteral("'12a' is not a valid integer value"));
  EXPECT_TRUE(rig.Link->Connected());
  EXPECT_EQ(rig.Link->STarget(), "VARN41");
}

// A target typed by hand that the link refuses (no port number after
// "COM") stays in the boxes, red, until the worker's next Connect writes
// its own target over it, whether that one opens the device or not; the
// box never shows green beside a target the link does not hold.
TEST(IOWindow, TheWorkersNextConnectWritesOverARefusedTarget) {
  struct TCase {
    const char* Target;
    const char* Message;
    bool Attached;
  } cases[] = {
      {"COM", "'' is not a valid integer value", true},
      {"COM7 ", "'7 ' is not a valid integer value", true},
      {"comx", "'x' is not a valid integer value", true},
      {"COM", "'' is not a valid integer value", false},
  };
  for (const TCase& c : cases) {
    // The trace names the target typed and whether the device was plugged in.
    SCOPED_TRACE(std::string("\"") + c.Target + "\"" + (c.Attached ? "" : ", device unplugged"));
    TIORig rig;
    TfrmIO& w = rig.W();
    auto colour = [&] { return w.edDevName->palette().color(QPalette::Text).name().toStdString(); };
    const std::string green = kGreen.name().toStdString(), red = kRed.name().toStdString();
    w.show();
    rig.StartWorker();
    // Waits until the worker is polling its own device before a target is typed.
    ASSERT_TRUE(WaitUntil([&] { return rig.Requests(0x02) > 0; }, 10000));
    rig.Usb.SetAttached(c.Attached);
    w.edDevName->setText(c.Target);
    w.cbUSB->setChecked(false);
    w.edBaudRate->setText("9600");
    w.btnConnect->click();
    ASSERT_EQ(rig.Errors.size(), 1u);
    EXPECT_EQ(rig.Errors[0].second.toStdString(), c.Message);
    // The refused target stays in the box as typed.
    EXPECT_EQ(w.edDevName->text().toStdString(), c.Target)
        << "a refused connect writes nothing back";
    EXPECT_EQ(colour(), red);

    // The connect count at this point; the worker's next connect is any above it.
    const uint64_t refused = rig.Link->ConnectCount();
    bool greenBesideAnother = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          // Checked on every pass, so green shown beside any other target at any moment fails the
          // test.
          greenBesideAnother |= colour() == green && w.edDevName->text() != "VARN41";
          return rig.Link->ConnectCount() > refused;
        },
        10000))
        << "the worker connects again";
    EXPECT_FALSE(greenBesideAnother);
    EXPECT_EQ(w.edDevName->text().toStdString(), "VARN41");
    EXPECT_TRUE(w.cbUSB->isChecked());
    EXPECT_EQ(w.edBaudRate->text().toStdString(), "19200");
    // Connected only when the device is attached; either way the worker's target replaces the
    // typed one.
    EXPECT_EQ(rig.Link->Connected(), c.Attached);
    EXPECT_EQ(colour(), c.Attached ? green : red);
  }
}

TEST(IOWindow, AManualTcpLinkServesTheWorkerUntilItDrops) {
  TIORig rig;
  TfrmIO& w = rig.W();
  w.show();
  rig.StartWorker();
  ASSERT_TRUE(WaitUntil([&] { return rig.Requests(0x02) > 0; }, 10000)) << "polling its own device";
  // The boxes show the worker's target, written by its connect, in green.
  EXPECT_EQ(w.edDevName->text(), "VARN41");
  EXPECT_TRUE(w.cbUSB->isChecked());
  EXPECT_EQ(w.edBaudRate->text(), "19200");
  EXPECT_EQ(w.edDevName->palette().color(QPalette::Text), kGreen);

  TSimDevice other;
  TSimTcpServer tcp(other);
  ASSERT_TRUE(tcp.Start());
  w.edDevName->setText("127.0.0.1");
  w.cbUSB->setChecked(false);
  // For a TCP link the rate box carries the port.
  w.edBaudRate->setText(QString::number(tcp.Port()));
  w.btnConnect->click();
  EXPECT_EQ(rig.Link->STarget(), "127.0.0.1");
  const size_t before = rig.Requests(0x02);
  ASSERT_TRUE(WaitUntil(
      [&] {
        size_t n = 0;
        for (const TSimRequest& r : other.Requests()) n += r.Cmd == 0x02;
        return n >= 3;
      },
      10000))
      << "the worker polls over the typed link";
  // At most one more poll over USB: the one that may have been under way at the switch.
  EXPECT_LE(rig.Requests(0x02), before + 1) << "not over USB any more";
  EXPECT_EQ(w.edDevName->text(), "127.0.0.1");
  EXPECT_FALSE(w.cbUSB->isChecked());

  tcp.Stop();  // the link drops: the worker goes back to its own target
  // More than three new polls over USB show the worker back on its own target.
  ASSERT_TRUE(WaitUntil([&] { return rig.Requests(0x02) > before + 3; }, 20000));
  EXPECT_EQ(w.edDevName->text(), "VARN41");
  EXPECT_TRUE(w.cbUSB->isChecked());
  EXPECT_EQ(w.edBaudRate->text(), "19200");
}

TEST(IOWindow, SavesAPictureWithTraffic) {
  TIORig rig(true);
  TfrmIO& w = rig.W();
  w.cbOutData->setChecked(true);
  w.cbInData->setChecked(true);
  w.show();
  rig.StartWorker();
  // At least 40 lines of live traffic before the picture is taken.
  ASSERT_TRUE(WaitUntil([&] { return rig.Lines().size() >= 40; }, 10000));
  w.edData->setText("01 02 A0");
  w.edCmd->setText("08");
  // The monitor's repaint follows its lines a moment later.
  ASSERT_TRUE(PumpUntil([&] { return w.reLog->updatesEnabled(); }, 2000));
  QPixmap shot = w.grab();
  // The picture is saved beside the test program.
  const QString path = QCoreApplication::applicationDirPath() + "/varnosk-io.png";
  EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

TEST(IOWindow, ShowsItsCaptionsAndHintsAndClosingOnlyHidesIt) {
  TIORig rig;
  TfrmIO& w = rig.W();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Обмен данными"));
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  QStringList groups;
  for (QGroupBox* g : w.findChildren<QGroupBox*>()) groups << g->title();
  EXPECT_EQ(groups, (QStringList{"Имя устройства", "Передача ", "Прием "}));
  struct TCase {
    QWidget* Box;
    QString Hint;
  } hints[] = {{w.edDevName, "FT_NAME/ COMxx/ IP_ADDR"},
               {w.edBaudRate, "BaudRate, Port"},
               {w.edNDev, "NDev (HEX)"},
               {w.edCmd, "Cmd (HEX)"},
               {w.edData, "Hex [D0..D63]"}};
  for (const TCase& c : hints) EXPECT_EQ(c.Box->toolTip(), c.Hint);
  // The boxes' defaults before any connect writes over them.
  EXPECT_EQ(w.edBaudRate->text(), "115200");
  EXPECT_EQ(w.stTurn->text(), "00");
  EXPECT_FALSE(w.cbOutData->isChecked() || w.cbInData->isChecked() || w.cbPause->isChecked());
  EXPECT_TRUE(w.cbOutCmd->isChecked() && w.cbInCmd->isChecked());

  w.show();
  ASSERT_TRUE(w.isVisible());
  // close returns true but only hides the window; showing it again brings back the same object.
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isVisible());
  w.show();  // the same window again
  EXPECT_TRUE(w.isVisible());
}
