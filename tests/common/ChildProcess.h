#pragma once
// Child processes of the tests and benchmarks: the simulated device as a
// process of its own, and a virtual X display (an Xvfb of our own).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct TChild {
  pid_t Pid = -1;
  int Out = -1;  // its standard output (or the descriptor it writes to)
  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      int st = 0;
      ::waitpid(Pid, &st, 0);
    }
    if (Out >= 0) ::close(Out);
  }
};

// Starts Argv with WriteFd in the child as descriptor ChildFd (1 for its
// standard output); the parent keeps the read end.
inline bool Spawn(const std::vector<std::string>& Argv, int ChildFd, TChild& C) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], ChildFd);
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&C.Pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  if (rc != 0) {
    C.Pid = -1;
    ::close(p[0]);
    return false;
  }
  C.Out = p[0];
  return true;
}

inline std::string ReadLine(int Fd) {
  std::string s;
  char c;
  while (::read(Fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

// Starts an Xvfb of our own (1280x1024, 24 bits, no TCP) and returns its
// display (":N"), or an empty text when it did not start.
inline std::string StartVirtualDisplay(TChild& Xvfb) {
  if (!Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, 3,
             Xvfb))
    return {};
  const std::string n = ReadLine(Xvfb.Out);
  return n.empty() ? std::string() : ":" + n;
}
