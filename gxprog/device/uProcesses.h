#pragma once
// Running programs by name, from the /proc list (names compared without case, a ".exe" ending
// ignored).
#include <QString>

int GetProcessCount(const QString &aExeName);
// Ends (SIGKILL) every other process whose executable name or full executable path equals
// aName; the result is that of the last kill, false when none matched. Never the calling process.
bool KillProcessByName(const QString &aName);
