#pragma once
// A window manager of the tests' own (openbox) on their display, started
// once it manages the screen: its start command says so.
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/common/ChildProcess.h"

// A line from Fd, or nothing when none comes within Ms.
inline std::optional<std::string> ReadLineWithin(int Fd, int Ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  std::string s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char c;
    if (::read(Fd, &c, 1) != 1) return std::nullopt;  // it ended
    if (c == '\n') return s;
    s += c;
  }
}

// Starts openbox on the display of DISPLAY; true once it manages the screen
// (within a minute, for a busy machine).
inline bool StartWindowManager(TChild& Wm) {
  if (!Spawn({"openbox", "--sm-disable", "--startup", "echo ready"}, 1, Wm)) return false;
  // It may say other things first (a menu file it misses).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<std::string> line = ReadLineWithin(Wm.Out, 1000);
    if (line && *line == "ready") return true;
  }
  return false;
}
