/*
 * Holds setup-window helpers: the title with the firmware version, the device setup to send after
 * the controls change, and checks that a log directory and file name fit the settings' short
 * strings and the code page.
 */
#include "app/dialogs/SetupValues.h"

#include <QFileInfo>

#include "app/AppSetup.h"
#include "app/Cp1251.h"

QString SetupCaption(uint32_t Firmware) {
  QString caption = QStringLiteral("Настройка");
  // The three low bytes become the version, e.g. 0x010203 gives " [Dev v.1.2.3]"; zero gives the
  // bare title.
  if (Firmware != 0)
    caption += QStringLiteral(" [Dev v.%1.%2.%3]")
                   .arg((Firmware >> 16) & 0xFF)
                   .arg((Firmware >> 8) & 0xFF)
                   .arg(Firmware & 0xFF);
  return caption;
}

std::optional<TDevSetup> SetupToWrite(const TDevSetup& Device, const TDevSetup* Pending,
                                      const TSetupControls& C) {
  // Starting from Pending when given keeps changes that were queued but not yet on the device.
  TDevSetup ds = Pending ? *Pending : Device;
  if (C.VolChanged) ds.Vol = uint8_t(C.Vol);
  if (C.Delay1Changed) ds.TDelay1 = uint8_t(C.TDelay1);
  if (C.Delay2Changed) ds.TDelay2 = uint8_t(C.TDelay2);
  // Sound off wins: the alarm bit is cleared whatever its box shows.
  const bool alarm = !C.SndOff && C.SndAlarm;
  uint8_t flags =
      ds.Flags & uint8_t(~(SetupBits::F_ALARM | SetupBits::F_SNDOFF | SetupBits::F_RUN_EXT_POW));
  if (alarm) flags |= SetupBits::F_ALARM;
  if (C.SndOff) flags |= SetupBits::F_SNDOFF;
  if (C.PowerDev) flags |= SetupBits::F_RUN_EXT_POW;
  ds.Flags = flags;
  // Compared with Device, not Pending: nothing is sent when the result equals what the device
  // already holds.
  if (ds.Vol == Device.Vol && ds.TDelay1 == Device.TDelay1 && ds.TDelay2 == Device.TDelay2 &&
      ds.Flags == Device.Flags)
    return std::nullopt;
  return ds;
}

bool LogDirFits(const QString& Dir) {
  return Dir.size() <= TShortStr<255>::kMax && Cp1251::CanEncode(Dir);
}

TLogChoice SplitLogChoice(const QString& Path) {
  TLogChoice c;
  const int slash = int(Path.lastIndexOf('/'));
  QString dir = slash >= 0 ? Path.left(slash) : QString();
  // "/var/log/a.txt" gives Dir "/var/log" and Name "a.txt"; with no slash the whole path is the
  // name and Dir becomes "/".
  c.Name = Path.mid(slash + 1);
  while (dir.endsWith('/')) dir.chop(1);
  if (dir.isEmpty()) dir = QStringLiteral("/");
  c.Dir = dir;
  if (c.Name.isEmpty() || c.Name == QStringLiteral(".") || c.Name == QStringLiteral("..") ||
      QFileInfo(Path).isDir())
    c.Error = QStringLiteral("Выбран каталог, а не файл. Укажите имя файла журнала.");
  else if (!Cp1251::CanEncode(c.Dir) || !Cp1251::CanEncode(c.Name))
    c.Error = QStringLiteral(
        "Имя каталога или файла журнала содержит символы, которые нельзя сохранить в "
        "настройках программы. Выберите другой каталог или другое имя файла.");
  else if (c.Dir.size() > TShortStr<255>::kMax)
    c.Error =
        QStringLiteral("Путь к каталогу журнала длиннее 255 символов. Выберите другой каталог.");
  else if (!IsLogFileName(c.Name.left(TShortStr<128>::kMax)))
    c.Error = QStringLiteral(
        "Имя файла журнала слишком длинное для файловой системы. Выберите более короткое имя.");
  // The name is cut even when an error was set; the length check above used the same cut name.
  c.Name.truncate(TShortStr<128>::kMax);
  return c;
}
