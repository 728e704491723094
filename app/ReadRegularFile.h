#pragma once
// Reads a small file without ever waiting in its open: a FIFO without a
// writer would otherwise hold the GUI thread for good. Anything but a
// regular file (FIFO, folder, device) is refused.
#include <QByteArray>
#include <QString>

// Up to MaxBytes from the start of the regular file at Path (fewer when the
// file is shorter). False with Reason set when it cannot be opened, is no
// regular file or a read fails.
bool ReadRegularFile(const QString& Path, qint64 MaxBytes, QByteArray& Bytes, QString& Reason);
