#pragma once
// What the program could not say before it ended (an import cut off by a SIGTERM: which keys the
// terminal may hold), kept in the program folder and said at its next start. The notices live in
// "DevConf/GX/StartNotices.txt" (UTF-8), each ended by an empty line, until they were shown.
#include <QString>

// Adds aText for the next start; false when it could not be kept (it was then only logged).
bool KeepForNextStart(const QString &aFolder, const QString &aText);
// The notices kept so far; empty when there are none.
QString StartNotices(const QString &aFolder);
// They were shown: they go (only then, so that a program ended while it shows them shows them
// again).
void DropStartNotices(const QString &aFolder);
// The file that keeps them (aFolder ends with a separator).
QString StartNoticesFile(const QString &aFolder);
