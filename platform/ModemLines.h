#pragma once
// The modem-control lines of an open terminal (TIOCM_DTR, TIOCM_RTS). Kept
// apart from the rest of the port so that a model of a real port's lines
// can stand in: a pseudo-terminal has none.
class IModemLines {
 public:
  virtual ~IModemLines() = default;
  // Raises (On) or clears the lines of the mask Lines on the terminal Fd;
  // false when the terminal refuses.
  virtual bool Set(int Fd, int Lines, bool On) = 0;
};

// The terminal's own lines.
class TTtyModemLines : public IModemLines {
 public:
  static TTtyModemLines& Instance();
  bool Set(int Fd, int Lines, bool On) override;
};
