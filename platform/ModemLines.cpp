/*
 * Raises or clears a terminal's modem lines through one shared object.
 */
#include "platform/ModemLines.h"

#include <sys/ioctl.h>

TTtyModemLines& TTtyModemLines::Instance() {
  static TTtyModemLines Lines;
  return Lines;
}

bool TTtyModemLines::Set(int Fd, int Lines, bool On) {
  // TIOCMBIS raises the masked lines; TIOCMBIC clears them.
  return ::ioctl(Fd, On ? TIOCMBIS : TIOCMBIC, &Lines) == 0;
}
