#pragma once
// Error boxes as the tests record them instead of showing them.
#include <QString>
#include <vector>

#include "app/Messages.h"

struct TBox {
  QString Caption, Text;
  bool operator==(const TBox&) const = default;
};

// Records every error box while it lives.
struct TBoxRecorder {
  std::vector<TBox> Boxes;
  TBoxRecorder() {
    Messages::ErrorHook = [this](const QString& C, const QString& T) { Boxes.push_back({C, T}); };
  }
  ~TBoxRecorder() { Messages::ErrorHook = nullptr; }
};
