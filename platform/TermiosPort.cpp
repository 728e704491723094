#include "platform/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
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

int TTermiosPort::Detach() {
  const int fd = Fd_;
  Fd_ = -1;
  return fd;
}

void TTermiosPort::Close() {
  if (Fd_ < 0) return;
  ::ioctl(Fd_, TIOCNXCL);
  ::close(Fd_);
  Fd_ = -1;
}

bool TTermiosPort::Apply(const TTermiosSettings& S) {
  if (Fd_ < 0) return false;
  const speed_t speed = SpeedOf(S.BaudRate);
  if (speed == 0 || S.DataBits < 5 || S.DataBits > 8 || S.Parity < 0 || S.Parity > 4) return false;
  termios t{};
  if (::tcgetattr(Fd_, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
  static const tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSize[S.DataBits - 5] | CLOCAL | CREAD;
  if (S.StopBits != 0) t.c_cflag |= CSTOPB;
  switch (S.Parity) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      t.c_cflag |= PARENB;
      break;
    case 3:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (S.RtsCts) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  if (S.XonXoff) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(Fd_, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any of the settings took: check them all.
  termios back{};
  if (::tcgetattr(Fd_, &back) != 0) return false;
  const tcflag_t mask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD;
  if ((back.c_cflag & mask) != (t.c_cflag & mask) || ::cfgetospeed(&back) != speed ||
      (back.c_iflag & (IXON | IXOFF)) != (t.c_iflag & (IXON | IXOFF)))
    return false;
  SetModemLine(TIOCM_DTR, S.Dtr);  // a pseudo-terminal has no modem lines
  return true;
}

void TTermiosPort::Flush(bool In, bool Out) {
  if (Fd_ < 0 || (!In && !Out)) return;
  ::tcflush(Fd_, In && Out ? TCIOFLUSH : In ? TCIFLUSH : TCOFLUSH);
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
  return ::ioctl(Fd_, On ? TIOCMBIS : TIOCMBIC, &Line) == 0;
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
