#pragma once
// Opening a file that must be a regular one without ever waiting in the
// open: a FIFO put in its place, with no one at its other end, would
// otherwise hold the GUI thread for good. Anything but a regular file
// (FIFO, folder, device) is refused.
#include <sys/stat.h>

#include <QByteArray>
#include <QString>

// Opens Path with Flags (O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added) and
// Mode, and fills St. The descriptor, or -1 with Reason set: the system's
// text when the open fails, NotRegular when it is no regular file.
int OpenRegularFile(const QString& Path, int Flags, mode_t Mode, struct stat& St,
                    const QString& NotRegular, QString& Reason);

// Up to MaxBytes from the start of the regular file at Path (fewer when the
// file is shorter). False with Reason set when it cannot be opened, is no
// regular file or a read fails.
bool ReadRegularFile(const QString& Path, qint64 MaxBytes, QByteArray& Bytes, QString& Reason);
