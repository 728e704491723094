#pragma once
// One command to the device or its reply, passed and copied by value.
#include <array>
#include <cstdint>
#include <functional>

using TData = std::array<uint8_t, 256>;

struct TIOCmd {
  uint8_t NDev = 0;        // device number (the program always uses 1)
  uint8_t Cmd = 0;         // command code
  int32_t Size = 0;        // data bytes, 0..255
  bool Result = false;     // set by the queue: the reply arrived
  bool Ansf = false;       // a reply is expected
  int32_t AStep = 0;       // caller's tag, returned unchanged with the answer
  uint32_t TOut = 0;       // reply time-out of one transmission, ms; 0 = 500
  uint8_t Block = 0;       // set by the queue at completion
  TData Data{};            // the first Size bytes are valid
  int32_t szWaitData = 0;  // > 0: the reply is that many bytes without framing
  uint8_t MaxRepeat = 0;   // transmissions before failing; 0 = 1
};

// Answer procedure of a queued command; gets its own copy of the completed
// command, in the GUI thread.
using TProcAnsfer = std::function<void(TIOCmd)>;

constexpr int kBuffSize = 2048;
using TBuff_Read = std::array<uint8_t, kBuffSize>;
using TBuff_Write = std::array<uint8_t, kBuffSize>;
