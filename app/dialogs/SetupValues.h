#pragma once
// What the settings window decides without a screen: its caption, the
// device setup it writes, and the checks on a chosen event-log file.
#include <QString>
#include <cstdint>
#include <optional>

#include "worker/DevRecords.h"

// "Настройка", with " [Dev v.a.b.c]" once the firmware number is known.
QString SetupCaption(uint32_t Firmware);

// The device values as the window's controls hold them. A number is taken
// only when the user changed its control since the window was last filled:
// a device value outside a spinner's range is shown clamped and must not be
// written back as the clamped number.
struct TSetupControls {
  int Vol = 0, TDelay1 = 0, TDelay2 = 0;
  bool VolChanged = false, Delay1Changed = false, Delay2Changed = false;
  bool SndOff = false, SndAlarm = false, PowerDev = false;
};

// The setup to write, or nothing when the device already holds these
// values. Device is the setup the device last reported; Pending, when not
// null, the setup of a write still on its way, which the new write starts
// from so that it keeps the thresholds that write carries.
std::optional<TDevSetup> SetupToWrite(const TDevSetup& Device, const TDevSetup* Pending,
                                      const TSetupControls& C);

// An event-log file chosen in the dialog, split for the settings.
struct TLogChoice {
  QString Dir;    // without its final '/', except the root "/"
  QString Name;   // cut to 128 characters
  QString Error;  // not empty: the choice is refused, with this text
};
TLogChoice SplitLogChoice(const QString& Path);

// A folder the settings can hold as it is: at most 255 characters, each of
// them in the settings file's code page.
bool LogDirFits(const QString& Dir);
