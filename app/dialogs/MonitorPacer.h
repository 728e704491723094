#pragma once
// How fast the traffic monitor's lines and its received-byte counter
// reach the widgets. In ordinary traffic every line is written and every
// new count shown at once. When more comes in one period than that (a
// device that floods the link), the period is loaded: its lines are held
// and written together when it ends, a few times a second, and the counter
// shows its value then; what is more than a period may show is left out,
// and one line of its kind's colour, where the first left-out line would
// have stood, says how many bytes (or commands) were not shown. The link
// never waits for the monitor: a left-out line costs no more than counting
// it.
//
// No widgets and no clock: the window ends each period with a timer.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

enum class TLineKind { OutData, InData, OutCmd, InCmd };

struct TMonitorLine {
  TLineKind Kind;
  QString Text;
};

class TMonitorPacer {
 public:
  // Length of a period, for the window's timer.
  static constexpr int kPeriodMs = 250;
  // Written at once while a period stays within both.
  static constexpr int kDirectLines = 50;
  static constexpr int kDirectChars = 16384;
  // Held for the end of a loaded period: this many lines, and byte lines
  // of this many characters together (command lines are short).
  static constexpr int kHeldLines = 100;
  static constexpr int kHeldDataChars = 16384;
  // New counts shown at once in a period that is not loaded.
  static constexpr int kDirectCounts = 20;

  // One line now; several held lines in one go, oldest first.
  std::function<void(TLineKind, const QString&)> WriteLine;
  std::function<void(const std::vector<TMonitorLine>&)> WriteLines;
  // A period starts: EndPeriod is due kPeriodMs from now.
  std::function<void()> StartPeriod;
  // Shows the counter's value, at the end of a period that held it back.
  std::function<void()> ShowCount;

  // One line of Chars characters standing for Units bytes (byte lines) or
  // one command (command lines). MakeText() is called only for a line that
  // will be shown.
  template <class F>
  void Add(TLineKind Kind, int Chars, int Units, F MakeText) {
    switch (Offer(Kind, Chars, Units)) {
      case TWay::Now:
        if (WriteLine) WriteLine(Kind, MakeText());
        break;
      case TWay::Hold:
        held_.push_back({{Kind, MakeText()}, 0});
        break;
      case TWay::Left:
        break;
    }
  }
  // The counter has a new value: true when it may be shown now; otherwise
  // ShowCount is called when the period ends.
  bool CountNow();
  // Writes what is held, with a line per kind that had lines left out,
  // shows a held-back count, and starts the next period at once while the
  // traffic stays heavy.
  void EndPeriod();
  // Forgets what is held (the monitor was cleared).
  void Clear();
  // Lines are held rather than written at once.
  bool Loaded() const { return loaded_; }

  // The line that stands for Units left-out bytes or commands of a kind.
  static QString LeftOutText(TLineKind Kind, uint64_t Units);

 private:
  enum class TWay { Now, Hold, Left };
  struct THeld {
    TMonitorLine Line;
    uint64_t LeftOut;  // > 0: stands for left-out lines of Line.Kind
  };
  TWay Offer(TLineKind Kind, int Chars, int Units);
  void Open();
  bool Heavy() const;

  bool open_ = false;    // a period runs
  bool loaded_ = false;  // this period holds its lines
  // What this period was offered, left-out lines included.
  int offeredLines_ = 0;
  int64_t offeredChars_ = 0;
  int counts_ = 0;
  bool countHeld_ = false;
  int heldLines_ = 0;
  int heldDataChars_ = 0;
  std::vector<THeld> held_;
  // Per kind, the index in held_ of its left-out line of this period.
  std::array<int, 4> leftAt_{-1, -1, -1, -1};
};
