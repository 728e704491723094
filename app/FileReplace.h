#pragma once
// Writes a whole small file so that a failure never leaves it half written:
// the bytes go to a temporary file in the same folder that is then renamed
// over the old one. Used by the settings file and the band list file.
//
// The temporary file is named "<file>.varnosk-tmp-XXXXXX" (six letters or
// digits). One that a killed save left behind is removed by the next save
// of the same file, and by RemoveStaleTempFiles at start.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>

// A file that exists without any write permission, or that this user may
// not write, was made read-only on purpose and is not replaced. When no
// temporary file can be made in the folder (a folder the user may not
// write into) but the file itself is writable, it is rewritten in place;
// should that fail, its old bytes are put back. False on any failure; the
// old file is then as it was.
bool ReplaceFileContents(const QString& Path, const QByteArray& Bytes);

// Removes every temporary file of ReplaceFileContents in Dir, whatever file
// it was for. Only for a folder no other running save can be using.
void RemoveStaleTempFiles(const QString& Dir);

// Whether FileName (without folder) is a temporary file of the routine.
bool IsReplaceTempName(const QString& FileName);

// The system calls the routine writes through. Tests replace them to fail
// as a folder without write permission or a full disk would, which an
// administrator's run cannot otherwise show.
namespace FileReplaceIo {
extern std::function<int(const QByteArray& Path, int Flags, mode_t Mode)> Open;
extern std::function<ssize_t(int Fd, const char* Data, size_t Size, off_t Offset)> PWrite;
// Back to ::open and ::pwrite.
void Reset();
}  // namespace FileReplaceIo
