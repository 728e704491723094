#include "platform/SingleInstance.h"

#include <QLocalServer>

TSingleInstance::TSingleInstance(const QString& Key) : key_(Key) {}
TSingleInstance::~TSingleInstance() = default;
bool TSingleInstance::AlreadyRunning() { return false; }
QString TSingleInstance::KeyForProgram(const QString&) { return QString(); }
QString TSingleInstance::RuntimeDir() { return QString(); }
