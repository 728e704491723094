#pragma once
// A scripted link for driving the worker step by step: it records every
// queued command and lets the test answer them in any order.
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/ILink.h"

class TFakeLink : public ILink {
 public:
  struct TQueued {
    TIOCmd Cmd;
    TProcAnsfer Proc;
    bool RemoveDublicate = false;
  };

  bool Up = false;             // what Connected() reports
  bool UpAfterConnect = true;  // what a Connect makes of it
  bool ThrowOnConnect = false;
  bool Full = false;  // the queue refuses every command
  int Connects = 0;
  std::string LastTarget;
  bool LastUsb = false;
  int LastBaud = 0;
  std::vector<TQueued> Sent;    // every SendTurn call, refused ones included
  std::deque<TQueued> Pending;  // queued and not yet answered
  // SendAndWait: the test decides each result; the calls are recorded.
  std::function<bool(TIOCmd&)> OnSendAndWait = [](TIOCmd&) { return true; };
  std::vector<TIOCmd> Waited;

  bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate, bool) override {
    ++Connects;
    LastTarget = Target;
    LastUsb = ConnectFromUSB;
    LastBaud = BaudRate;
    if (ThrowOnConnect) throw std::runtime_error("'x' is not a valid integer value");
    Up = UpAfterConnect;
    return Up;
  }
  bool Connected() override { return Up; }
  bool SendTurn(TIOCmd& Cmd, TProcAnsfer Proc, bool RemoveDublicate) override {
    Sent.push_back({Cmd, Proc, RemoveDublicate});
    if (Full) return false;
    Pending.push_back({Cmd, std::move(Proc), RemoveDublicate});
    return true;
  }
  bool SendAndWait(TIOCmd& Cmd) override {
    Waited.push_back(Cmd);
    Cmd.Result = OnSendAndWait(Cmd);
    return Cmd.Result;
  }

  // Answers the oldest pending command with a reply of these data bytes.
  void Reply(const std::vector<uint8_t>& Data) { Answer(TakeFront(), true, Data); }
  // Completes the oldest pending command without a reply.
  void Fail() { Answer(TakeFront(), false, {}); }
  // Answers pending command Index (0 = oldest).
  void ReplyAt(size_t Index, const std::vector<uint8_t>& Data) {
    TQueued Q = Pending.at(Index);
    Pending.erase(Pending.begin() + static_cast<long>(Index));
    Answer(Q, true, Data);
  }
  uint8_t PendingCmd(size_t Index = 0) const { return Pending.at(Index).Cmd.Cmd; }

 private:
  TQueued TakeFront() {
    if (Pending.empty()) throw std::logic_error("no command pending");
    TQueued Q = Pending.front();
    Pending.pop_front();
    return Q;
  }
  static void Answer(const TQueued& Q, bool Result, const std::vector<uint8_t>& Data) {
    TIOCmd A = Q.Cmd;
    A.Result = Result;
    if (Result) {
      A.Size = static_cast<int32_t>(Data.size());
      for (size_t i = 0; i < Data.size(); ++i) A.Data[i] = Data[i];
    }
    if (Q.Proc) Q.Proc(A);
  }
};
