// varnosk-sim: the simulated level monitor for trying the program by hand.
//   varnosk-sim [--tcp [PORT]] [--pty] [--junk RATE]
// Prints where it listens and runs until Ctrl-C. --junk sends RATE bytes a
// second of bytes that are no frames to the TCP client between replies.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/SimDevice.h"
#include "sim/SimPty.h"
#include "sim/SimTcpServer.h"

static void Usage() {
  std::fprintf(stderr, "usage: varnosk-sim [--tcp [PORT]] [--pty] [--junk RATE]\n");
}

int main(int argc, char** argv) {
  bool tcp = false, pty = false;
  long port = 0;
  long junk = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tcp") == 0) {
      tcp = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        char* end = nullptr;
        port = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || port < 0 || port > 65535) {
          std::fprintf(stderr, "bad port: %s\n", argv[i]);
          return 2;
        }
      }
    } else if (std::strcmp(argv[i], "--pty") == 0) {
      pty = true;
    } else if (std::strcmp(argv[i], "--junk") == 0 && i + 1 < argc) {
      char* end = nullptr;
      junk = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || junk < 0 || junk > 100000000) {
        std::fprintf(stderr, "bad junk rate: %s\n", argv[i]);
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }
  if (!tcp && !pty) tcp = true;
  if (junk > 0 && !tcp) {
    std::fprintf(stderr, "--junk needs --tcp\n");
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for one.
  // A shell may start us with SIGINT ignored (a background job): sigwait
  // would never see it then.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  TSimDevice dev;
  std::unique_ptr<TSimTcpServer> server;
  std::unique_ptr<TSimPty> line;
  if (tcp) {
    server = std::make_unique<TSimTcpServer>(dev);
    if (!server->Start(static_cast<uint16_t>(port))) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1:%ld\n", port);
      return 1;
    }
    server->SetJunkRate(static_cast<uint32_t>(junk));
    std::printf("TCP 127.0.0.1:%u\n", server->Port());
  }
  if (pty) {
    line = std::make_unique<TSimPty>(dev);
    if (!line->Start()) {
      std::fprintf(stderr, "cannot open a pseudo-terminal\n");
      return 1;
    }
    std::printf("PTY %s\n", line->SlavePath().c_str());
  }
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  if (line) line->Stop();
  if (server) server->Stop();
  return 0;
}
