#pragma once
// The folder the program's own files lie beside ("GXProg.ini", "DevConf/..."): the folder of the
// running program unless one was set (tests and packaged installs point it elsewhere). It ends
// with '/'.
#include <QString>

QString ProgramFolder();
// An empty text brings back the folder of the running program.
void SetProgramFolder(const QString &aFolder);
