#pragma once
// The program as started, inside the test process, against its simulated
// device: settings, runtime and configuration folders in a temporary folder,
// boxes recorded nowhere and questions answered No.
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "app/MainWindow.h"
#include "app/Messages.h"
#include "app/Program.h"

// The program's one top-level window of class T, or null.
template <typename T>
T* FindWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<T*>(w)) return f;
  return nullptr;
}

// Step runs every 20 ms once the main window exists; when it returns true
// the window closes and the program ends (at the latest after a minute).
// The settings live in Dir, or in a temporary folder when none is given;
// Target is the device as VARNOSK_TARGET names it (the simulated device in
// the program by default). Returns the program's result, -1 when no
// temporary folder could be made.
inline int RunProgramOnSim(const std::function<bool(TfrmVarnosk&)>& Step, const QString& Dir = {},
                           const QByteArray& Target = "sim") {
  QTemporaryDir temp;
  if (Dir.isEmpty() && !temp.isValid()) return -1;
  const QString dir = Dir.isEmpty() ? temp.path() : Dir;
  const char* vars[] = {"VARNOSK_TARGET", "VARNOSK_SETUP_DIR", "VARNOSK_RUNTIME_DIR",
                        "XDG_CONFIG_HOME"};
  qputenv("VARNOSK_TARGET", Target);
  qputenv("VARNOSK_SETUP_DIR", dir.toUtf8());
  qputenv("VARNOSK_RUNTIME_DIR", (dir + "/run").toUtf8());
  qputenv("XDG_CONFIG_HOME", (dir + "/config").toUtf8());
  Messages::ErrorHook = [](const QString&, const QString&) {};
  Messages::AskHook = [](const QString&, const QString&) { return false; };
  TProgramOptions opt;
  opt.OnWindowCreated = [&](TfrmVarnosk& w) {
    auto* t = new QTimer(&w);
    QObject::connect(t, &QTimer::timeout, &w, [&w, t, &Step] {
      if (!Step(w)) return;
      t->stop();
      w.close();
    });
    t->start(20);
    // Never hangs the test program.
    QTimer::singleShot(60000, &w, [&w] { w.close(); });
  };
  const int rc = RunProgram(*qobject_cast<QApplication*>(QCoreApplication::instance()), opt);
  for (const char* v : vars) qunsetenv(v);
  Messages::ErrorHook = nullptr;
  Messages::AskHook = nullptr;
  return rc;
}
