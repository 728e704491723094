#pragma once
// The start-with-the-session entry: a desktop entry in the XDG autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). Applied only
// at exit: written only when absent, deleted only when present, skipped
// silently when that is not permitted.
#include <QString>

// The entry's name: the program file's name cut before its first '.', every
// character after the first in lower case.
QString AutostartName(const QString& ProgramFile);
// Full path of the entry file for that name.
QString AutostartEntryPath(const QString& Name);

// StartWin set: creates the entry (Exec = ProgramPath, quoted as the format
// asks) unless one exists; clear: removes an existing entry. Failures are
// ignored, but for a path with a control character, which no entry can hold:
// no entry is written and one line on stderr says why.
void ApplyAutostart(bool StartWin, const QString& ProgramPath);
