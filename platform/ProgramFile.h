#pragma once
// The running program's file, with its full path.
#include <QString>

// The application's file once a QCoreApplication exists, else what
// /proc/self/exe names.
QString ProgramFilePath();
