#pragma once
// The DTR and RTS lines of one terminal as a real serial port keeps them,
// behind the ioctl call: this test program defines ioctl itself and answers
// the modem-line requests (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC) made on
// the watched terminal; every other request goes to the C library's ioctl.
// A pseudo-terminal has no modem lines of its own, so the program's real
// setter runs against the model here.
#include <sys/types.h>

#include <mutex>
#include <string>

class TTtyLinesModel {
 public:
  static TTtyLinesModel& Get();

  // Watches the terminal at Path (any descriptor open on it), its lines
  // raised as opening a serial port leaves them. False when Path is no
  // terminal device.
  bool Watch(const std::string& Path);
  void Forget();
  int Lines();  // TIOCM_* bits now raised

  // For ioctl: true when Request is a modem-line request on the watched
  // terminal, answered here with *Rc.
  bool Answer(int Fd, unsigned long Request, void* Arg, int* Rc);

 private:
  TTtyLinesModel() = default;
  std::mutex Mu_;
  bool Watching_ = false;
  dev_t Device_ = 0;
  int Lines_ = 0;
};
