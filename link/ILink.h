#pragma once
// What the device worker needs of the link: open it, test it, queue
// commands. The program's link is TDeviceLink; tests may fake this.
#include <string>

#include "link/IOCmd.h"

class ILink {
 public:
  virtual ~ILink() = default;
  // Closes whatever is open and opens what the arguments name; returns
  // Connected(). BaudRate is the port number for TCP.
  virtual bool Connect(const std::string& Target, bool ConnectFromUSB, int BaudRate,
                       bool FWriteLog) = 0;
  virtual bool Connected() = 0;
  // Queues Cmd; ProcAnsfer is called once later in the GUI thread with the
  // completed command. False when the queue is full (or Cmd is refused).
  virtual bool SendTurn(TIOCmd& Cmd, TProcAnsfer ProcAnsfer, bool RemoveDublicate) = 0;
  // Queues Cmd and keeps the GUI running until it completes; Cmd receives
  // the completed command. Returns its Result.
  virtual bool SendAndWait(TIOCmd& Cmd) = 0;
};
