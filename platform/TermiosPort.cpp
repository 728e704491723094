#include "platform/TermiosPort.h"

// termios2 (any baud rate) comes with the kernel's own termios
// definitions, which exclude the C library's <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool Gone(int Err) {
  return Err == EIO || Err == ENXIO || Err == ENODEV || Err == EBADF || Err == EPIPE;
}

}  // namespace

unsigned TTermiosPort::SpeedOf(uint32_t BaudRate) {
  struct Pair {
    uint32_t Baud;
    speed_t Speed;
  };
  static const Pair kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const Pair& p : kSpeeds)
    if (p.Baud == BaudRate) return p.Speed;
  return 0;
}

bool TTermiosPort::Open(const std::string& Path) {
  Close();
  const int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!::isatty(fd) || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return false;
  }
  Fd_ = fd;
  return true;
}

int TTermiosPort::Detach() { return Fd_.exchange(-1); }

void TTermiosPort::Close() {
  const int fd = Fd_.exchange(-1);
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

bool TTermiosPort::MapSettings(const TTermiosSettings& S, TTermiosFlags* Out) {
  if (S.BaudRate == 0 || S.DataBits < 5 || S.DataBits > 8 || S.Parity < 0 || S.Parity > 4 ||
      S.StopBits < 0 || S.StopBits > 2)
    return false;
  static const tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  // Parity codes 0 none, 1 odd, 2 even, 3 mark, 4 space.
  static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                     PARENB | CMSPAR};
  TTermiosFlags f;
  f.Cflag = kSize[S.DataBits - 5] | kParity[S.Parity] | CLOCAL | CREAD;
  // One and a half stop bits have no termios form: two are the nearest.
  if (S.StopBits != 0) f.Cflag |= CSTOPB;
  if (S.RtsCts) f.Cflag |= CRTSCTS;
  const unsigned code = SpeedOf(S.BaudRate);
  f.Cflag |= code != 0 ? code : BOTHER;
  if (S.XonXoff) f.Iflag |= IXON | IXOFF;
  f.Speed = S.BaudRate;
  *Out = f;
  return true;
}

bool TTermiosPort::Apply(const TTermiosSettings& S) {
  if (Fd_ < 0) return false;
  TTermiosFlags f;
  if (!MapSettings(S, &f)) return false;
  termios2 t{};
  if (::ioctl(Fd_, TCGETS2, &t) != 0) return false;
  // Raw mode: bytes pass unchanged, no echo, no signals, no line editing.
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The input speed follows the output speed (CIBAUD 0).
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL | CBAUD | CIBAUD);
  t.c_cflag |= f.Cflag;
  t.c_iflag |= f.Iflag;
  t.c_ispeed = f.Speed;
  t.c_ospeed = f.Speed;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::ioctl(Fd_, TCSETS2, &t) != 0) return false;
  // Opening a terminal raises DTR and RTS, and they stay as they are until
  // told otherwise. Without flow control RTS is held low; with RTS/CTS it
  // is raised (ready to receive) and the driver drops it while its input is
  // full. The results are not looked at: a pseudo-terminal has no modem lines.
  SetModemLine(TIOCM_DTR, S.Dtr);
  SetModemLine(TIOCM_RTS, S.RtsCts);
  return true;
}

void TTermiosPort::Flush(bool In, bool Out) {
  if (Fd_ < 0 || (!In && !Out)) return;
  ::ioctl(Fd_, TCFLSH, In && Out ? TCIOFLUSH : In ? TCIFLUSH : TCOFLUSH);
}

int TTermiosPort::InQueued() const {
  int n = 0;
  if (Fd_ < 0 || ::ioctl(Fd_, TIOCINQ, &n) != 0) return 0;
  return n;
}

int TTermiosPort::OutQueued() const {
  int n = 0;
  if (Fd_ < 0 || ::ioctl(Fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

bool TTermiosPort::SetModemLine(int Line, bool On) {
  if (Fd_ < 0) return false;
  return Lines_.Set(Fd_, Line, On);
}

int TTermiosPort::Read(uint8_t* Buf, int Max) {
  if (Fd_ < 0) return -1;
  if (Max <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(Fd_, Buf, static_cast<size_t>(Max));
    if (n > 0) return static_cast<int>(n);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return Gone(errno) ? -1 : 0;
    }
    // 0 bytes: nothing there, or end of file after a hang-up.
    pollfd p{Fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
    return 0;
  }
}

int TTermiosPort::Write(const uint8_t* Buf, int Count) {
  if (Fd_ < 0) return -1;
  if (Count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::write(Fd_, Buf, static_cast<size_t>(Count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return Gone(errno) ? -1 : 0;
  }
}

bool TTermiosPort::WaitWritable(int TimeoutMs) {
  if (Fd_ < 0) return false;
  pollfd p{Fd_, POLLOUT, 0};
  const int rc = ::poll(&p, 1, TimeoutMs < 0 ? 0 : TimeoutMs);
  if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  return true;
}
