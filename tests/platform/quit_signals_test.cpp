// SIGTERM, SIGINT and SIGHUP arrive as calls in the GUI thread, never inside
// the signal handler, and the previous dispositions come back afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <thread>
#include <vector>

#include "platform/GuiThread.h"
#include "platform/QuitSignals.h"
#include "tests/common/PumpUntil.h"

TEST(QuitSignals, EachSignalBecomesOneCallInTheGuiThread) {
  TQuitSignals q;
  ASSERT_TRUE(q.Installed());
  std::vector<int> got;
  bool offThread = false;
  q.SetHandler([&](int s) {
    got.push_back(s);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
  });
  struct Case {
    int sig;
    bool fromOtherThread;
  };
  for (Case c :
       {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(c.sig);
    got.clear();
    if (c.fromOtherThread)
      std::thread([&] { ::kill(::getpid(), c.sig); }).join();
    else
      ASSERT_EQ(::kill(::getpid(), c.sig), 0);
    // Nothing happens until the event loop runs.
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<int>{c.sig});
  }
  EXPECT_FALSE(offThread);
}

TEST(QuitSignals, ASecondSignalWhileTheFirstIsHandledIsAnotherCall) {
  TQuitSignals q;
  int calls = 0;
  bool nested = false;
  q.SetHandler([&](int) {
    if (++calls == 1) {
      // A close running a nested event loop when the next signal comes.
      ::kill(::getpid(), SIGINT);
      nested = PumpUntil([&] { return calls == 2; });
    }
  });
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
  EXPECT_TRUE(nested);
  EXPECT_EQ(calls, 2);
}

TEST(QuitSignals, ASignalBeforeAHandlerIsSetIsHandedToTheNextOne) {
  TQuitSignals q;
  ::kill(::getpid(), SIGHUP);
  GuiThread::WaitForEvents(50);  // read, with nobody to hand it to
  std::vector<int> got;
  q.SetHandler([&](int s) { got.push_back(s); });
  EXPECT_TRUE(got.empty());  // from the event loop, not from inside SetHandler
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<int>{SIGHUP});
  // A handler set to nothing takes nothing away.
  q.SetHandler(nullptr);
  ::kill(::getpid(), SIGTERM);
  GuiThread::WaitForEvents(50);
  q.SetHandler([&](int s) { got.push_back(s); });
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got.back(), SIGTERM);
}

TEST(QuitSignals, TheDispositionsFoundBeforeComeBack) {
  struct sigaction ign {
  }, old[3]{}, now{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(TQuitSignals::kSignals[i], &ign, &old[i]);
  {
    TQuitSignals q;
    for (int s : TQuitSignals::kSignals) {
      ::sigaction(s, nullptr, &now);
      EXPECT_NE(now.sa_handler, SIG_IGN) << s;
    }
  }
  for (int i = 0; i < 3; ++i) {
    ::sigaction(TQuitSignals::kSignals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << TQuitSignals::kSignals[i];
    ::sigaction(TQuitSignals::kSignals[i], &old[i], nullptr);
  }
}
