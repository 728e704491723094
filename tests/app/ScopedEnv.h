#pragma once
// An environment variable set for one scope: the value it had before (or
// its absence) comes back when the scope ends, also when an assertion
// leaves the test early.
#include <QByteArray>
#include <QtGlobal>

class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const QByteArray& Value) : name_(Name), old_(qgetenv(Name)) {
    qputenv(Name, Value);
  }
  ~TScopedEnv() {
    if (old_.isNull())
      qunsetenv(name_);
    else
      qputenv(name_, old_);
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray old_;
};
