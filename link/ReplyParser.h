#pragma once
// Receive machine for reply frames (C0 03 NDev Size Cmd Data.. CS 55). It
// keeps its state between chunks, so a frame may arrive in any number of
// pieces. Not thread-safe: the command queue guards it with its lock.
#include <cstdint>

#include "link/IOCmd.h"

class TReplyParser {
 public:
  // What one Feed call ended with.
  enum class TEvent {
    None,      // all bytes taken, nothing completed
    Frame,     // a valid reply frame completed (see LastFrame / FrameAccepted)
    RawReply,  // a raw reply of szWaitData bytes completed; the rest of the chunk is dropped
  };

  // Before a transmission: RXCmd := Request (the fields a reply frame does
  // not carry keep the request's values), FNewRx := false. A frame whose
  // NDev and Cmd differ from the request's is not taken as its reply,
  // unless AnyReply.
  void Preload(const TIOCmd& Request, bool AnyReply);
  // The receiver reset made right before a transmission is written: the
  // machine starts over and no reply completed before it counts.
  void Reset(int32_t SzWaitData);

  // Takes bytes of Buf[0..Sz) until they are used up or a frame (or raw
  // reply) completes; returns the number of bytes taken. NowMs is recorded
  // as the completion time of a reply that is taken.
  int Feed(const uint8_t* Buf, int Sz, uint64_t NowMs, TEvent* Event);
  // Feeds the whole chunk; returns the number of valid frames in it.
  int FeedAll(const uint8_t* Buf, int Sz, uint64_t NowMs);

  // Receive state.
  int RxStep = 0;    // 0..7
  int RxSize = 0;    // data length of the frame being received
  uint8_t RxCS = 0;  // running XOR of the frame being received
  // The reply hand-over to the queue.
  TIOCmd RXCmd{};
  bool FNewRx = false;
  uint64_t RxDoneMs = 0;  // when the reply in RXCmd completed
  // The last valid frame as received (NDev, Cmd, Size, Data only), and
  // whether it was taken as the reply.
  TIOCmd LastFrame{};
  bool FrameAccepted = false;

 private:
  bool anyReply_ = true;
  uint8_t expectNDev_ = 0;
  uint8_t expectCmd_ = 0;
};
