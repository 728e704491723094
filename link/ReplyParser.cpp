/*
 * Turns received bytes into the reply the queue waits for. Preload fixes which frame counts as the
 * reply, and Reset clears the machine just before a transmission. Feed then takes chunks either as
 * a raw reply of szWaitData bytes or through an eight-step frame machine kept between calls; a
 * reply taken lands in RXCmd with FNewRx set.
 */
#include "link/ReplyParser.h"

#include <cstring>

#include "link/FrameFormat.h"

void TReplyParser::Preload(const TIOCmd& Request, bool AnyReply) {
  RXCmd = Request;
  FNewRx = false;
  anyReply_ = AnyReply;
  expectNDev_ = Request.NDev;
  expectCmd_ = Request.Cmd;
}

void TReplyParser::Reset(int32_t SzWaitData) {
  RxStep = 0;
  // A reply completed before this transmission is written answers an
  // earlier one (a late reply between the preload and here).
  FNewRx = false;
  RXCmd.Size = 0;
  // Bounded so a raw reply can never run past Data.
  RXCmd.szWaitData =
      (SzWaitData > 0 && SzWaitData <= static_cast<int32_t>(sizeof(TData))) ? SzWaitData : 0;
}

int TReplyParser::Feed(const uint8_t* Buf, int Sz, uint64_t NowMs, TEvent* Event) {
  *Event = TEvent::None;
  for (int i = 0; i < Sz; ++i) {
    const uint8_t b = Buf[i];
    // Raw mode stores every byte, frame bytes included, until szWaitData of them are in Data.
    if (RXCmd.szWaitData > 0) {
      if (RXCmd.Size < 0 || RXCmd.Size >= static_cast<int32_t>(sizeof(TData))) RXCmd.Size = 0;
      RXCmd.Data[RXCmd.Size++] = b;
      if (RXCmd.Size >= RXCmd.szWaitData) {
        FNewRx = true;
        RxDoneMs = NowMs;
        RXCmd.szWaitData = 0;
        *Event = TEvent::RawReply;
        return Sz;
      }
      continue;
    }
    switch (RxStep) {
      case 0:
        if (b == kRepStart0) RxStep = 1;
        break;
      case 1:
        // Any other byte, a repeated first start byte too, sends the hunt back to step 0.
        RxStep = (b == kRepStart1) ? 2 : 0;
        break;
      case 2:
        LastFrame.NDev = b;
        // The checksum is the XOR of NDev, Size, Cmd and the data bytes: NDev 01, Size 02, Cmd 10,
        // data 05 06 gives 10.
        RxCS = b;
        RxStep = 3;
        break;
      case 3:
        RxSize = b;
        RxCS ^= b;
        LastFrame.Size = 0;
        RxStep = 4;
        break;
      case 4:
        LastFrame.Cmd = b;
        RxCS ^= b;
        // A frame with no data goes straight to the checksum step.
        RxStep = (RxSize == 0) ? 6 : 5;
        break;
      case 5:
        LastFrame.Data[LastFrame.Size++] = b;
        RxCS ^= b;
        if (LastFrame.Size >= RxSize) RxStep = 6;
        break;
      case 6:
        RxStep = (b == RxCS) ? 7 : 0;
        break;
      case 7:
        RxStep = 0;
        // A wrong end byte drops the whole frame without an event; a valid frame that is not the
        // reply still updates LastFrame and reports Frame.
        if (b == kFrameEnd) {
          FrameAccepted =
              anyReply_ || (LastFrame.NDev == expectNDev_ && LastFrame.Cmd == expectCmd_);
          if (FrameAccepted) {
            RXCmd.NDev = LastFrame.NDev;
            RXCmd.Cmd = LastFrame.Cmd;
            RXCmd.Size = LastFrame.Size;
            std::memcpy(RXCmd.Data.data(), LastFrame.Data.data(),
                        static_cast<size_t>(LastFrame.Size));
            FNewRx = true;
            RxDoneMs = NowMs;
          }
          *Event = TEvent::Frame;
          // Returning just past the end byte lets the caller feed the rest of the chunk, which may
          // hold further frames.
          return i + 1;
        }
        break;
      default:
        RxStep = 0;
        break;
    }
  }
  return Sz;
}

int TReplyParser::FeedAll(const uint8_t* Buf, int Sz, uint64_t NowMs) {
  int frames = 0;
  int pos = 0;
  while (pos < Sz) {
    TEvent ev;
    pos += Feed(Buf + pos, Sz - pos, NowMs, &ev);
    if (ev == TEvent::Frame) ++frames;
    if (ev == TEvent::RawReply) break;
  }
  return frames;
}
