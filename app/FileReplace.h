#pragma once
// Writes a whole small file so that a failure never leaves it half written:
// the bytes go to a temporary file in the same folder that is then renamed
// over the old one. Used by the settings file and the band list file.
#include <QByteArray>
#include <QString>

// A file that exists without any write permission, or that this user may
// not write, was made read-only on purpose and is not replaced. False on
// any failure; the old file is then as it was.
bool ReplaceFileContents(const QString& Path, const QByteArray& Bytes);
