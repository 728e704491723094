// A message box over the data-exchange window is on the display as it
// draws itself, at once: right after the X server exposes it, the pixels
// the server shows where the box stands are the box's own picture, text and
// buttons included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>

#include "app/Messages.h"
#include "app/dialogs/IOWindow.h"
#include "tests/dialogs/ProgramOnSim.h"

namespace {

struct TBoxCase {
  const char* Name;
  std::function<void(TfrmIO&)> Provoke;  // shows the box and returns once it is closed
};

void PrintTo(const TBoxCase& C, std::ostream* Os) { *Os << C.Name; }

TfrmIO* DataExchangeWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* io = qobject_cast<TfrmIO*>(w)) return io;
  return nullptr;
}

bool Exposed(QWidget* W) { return W && W->windowHandle() && W->windowHandle()->isExposed(); }

// How many pixels of A and B differ (all of them when the sizes differ).
int DifferingPixels(const QImage& A, const QImage& B) {
  if (A.size() != B.size()) return A.width() * A.height() + 1;
  const QImage a = A.convertToFormat(QImage::Format_RGB32);
  const QImage b = B.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++n;
  return n;
}

class MessageBoxOnDisplay : public testing::TestWithParam<TBoxCase> {};

TEST_P(MessageBoxOnDisplay, IsPaintedAtOnceOverTheDataExchangeWindow) {
  enum { kShowIO, kProvoke, kBoxUp, kDone } state = kShowIO;
  bool overIO = false;
  QImage onScreen, own;
  const int rc = RunProgramOnSim([&](TfrmVarnosk& w) {
    TfrmIO* io = DataExchangeWindow();
    if (state == kShowIO) {
      Messages::ErrorHook = nullptr;  // the real box
      w.ShowIO();
      state = kProvoke;
      return false;
    }
    if (!Exposed(io)) return false;
    // A timer does not fire again while its own call runs: the box is
    // watched by one of its own, which runs in the box's loop.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (state != kBoxUp || !Exposed(box)) return;
      // The first look after the exposure: the box has painted what it is
      // going to paint, and this read reaches the server after it.
      const QRect g = box->geometry();
      overIO = g.intersects(io->frameGeometry());
      onScreen = box->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
      own = box->grab().toImage();
      state = kDone;
      box->close();
    });
    watch.start(5);
    state = kBoxUp;
    GetParam().Provoke(*io);  // returns once the box is closed
    return true;
  });
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(state, kDone) << "no box came";
  onScreen.save(QStringLiteral("message_box_over_io_%1.png").arg(GetParam().Name));
  EXPECT_TRUE(overIO) << "the box does not stand over the data-exchange window";
  EXPECT_EQ(DifferingPixels(onScreen, own), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxOnDisplay,
    testing::Values(TBoxCase{"ConversionErrorOfItsOwnConnect",
                             [](TfrmIO& io) {
                               io.edBaudRate->setText(QStringLiteral("abc"));
                               io.btnConnect->click();
                             }},
                    TBoxCase{"TooManyDataBytes",
                             [](TfrmIO& io) {
                               io.edData->setText(QStringLiteral("00 ").repeated(300));
                               io.btnOut->click();
                             }}),
    [](const testing::TestParamInfo<TBoxCase>& I) { return std::string(I.param.Name); });

}  // namespace
