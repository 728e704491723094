/*
 * Finds the running program's full path, from Qt once an application exists.
 */
#include "platform/ProgramFile.h"

#include <QCoreApplication>
#include <QFileInfo>

QString ProgramFilePath() {
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationFilePath();
  // Otherwise the kernel's link is resolved, following symlinks.
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
