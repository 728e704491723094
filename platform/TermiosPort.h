#pragma once
// A serial device over POSIX termios: opened exclusively, without becoming
// the controlling terminal, in raw mode with the modem lines ignored, and
// with non-blocking I/O so that callers bound their own waits.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ModemLines.h"

// Line settings. Any baud rate above 0 is asked of the driver (termios2).
struct TTermiosSettings {
  uint32_t BaudRate = 9600;
  int DataBits = 8;  // 5..8
  int StopBits = 0;  // 0 one, 1 one and a half (taken as two), 2 two
  int Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  bool RtsCts = false;
  bool XonXoff = false;
  bool Dtr = true;  // raise DTR; otherwise it is cleared
  // RTS is raised with RtsCts (the handshake moves it from there) and
  // cleared without.
};

// What a TTermiosSettings sets in the terminal, in the kernel's termios2
// flag values: the character size, stop bits, parity (mark and space
// through CMSPAR), RTS/CTS, CLOCAL and CREAD in Cflag, with the speed code
// (Bnnn for a standard rate, BOTHER for any other); XON/XOFF in Iflag; the
// rate itself in Speed.
struct TTermiosFlags {
  uint32_t Cflag = 0;
  uint32_t Iflag = 0;
  uint32_t Speed = 0;
};

class TTermiosPort {
 public:
  explicit TTermiosPort(IModemLines& Lines = TTtyModemLines::Instance()) : Lines_(Lines) {}
  ~TTermiosPort() { Close(); }
  TTermiosPort(const TTermiosPort&) = delete;
  TTermiosPort& operator=(const TTermiosPort&) = delete;

  // False when the path can't be opened or is not a terminal.
  bool Open(const std::string& Path);
  // Takes an already open descriptor (the caller keeps no claim on it).
  void Attach(int Fd) { Fd_ = Fd; }
  // Gives the descriptor up without closing it.
  int Detach();
  void Close();
  bool IsOpen() const { return Fd_ >= 0; }
  int Fd() const { return Fd_; }

  // Raw mode with the given line settings, and the DTR and RTS lines as
  // they ask. False only when the settings have no terminal form or the
  // terminal refuses the call; a driver that quietly keeps a flag it does
  // not support (a pseudo-terminal and parity) still counts as set.
  bool Apply(const TTermiosSettings& S);
  // The flags S asks for; false when it has none (data bits outside 5..8,
  // parity outside 0..4, stop bits outside 0..2, a rate of 0).
  static bool MapSettings(const TTermiosSettings& S, TTermiosFlags* Out);
  void Flush(bool In, bool Out);
  int InQueued() const;                  // bytes waiting to be read
  int OutQueued() const;                 // bytes waiting to be sent
  bool SetModemLine(int Line, bool On);  // TIOCM_DTR / TIOCM_RTS

  // Reads what has arrived, at most Max bytes, without waiting: the count,
  // 0 when nothing has arrived, -1 when the port is gone (hang-up, EIO,
  // ENXIO).
  int Read(uint8_t* Buf, int Max);
  // Writes without waiting: bytes taken (possibly 0), -1 when the port is gone.
  int Write(const uint8_t* Buf, int Count);
  // Waits at most TimeoutMs for room to write; false when the port is gone.
  bool WaitWritable(int TimeoutMs);

  // The termios speed code of a standard baud rate; 0 for any other rate.
  static unsigned SpeedOf(uint32_t BaudRate);

 private:
  IModemLines& Lines_;
  // -1: closed. Atomic: whether the port is open may be asked from any
  // thread; every other use is serialised by the owner.
  std::atomic<int> Fd_{-1};
};
