#pragma once
// The folder the program's own files lie beside ("GXProg.ini", "DevConf/..."): aChosen when one is
// given (tests and packaged installs point it elsewhere), else the folder of the running program.
// It ends with '/'. No state is kept: the program hands the folder to what needs it.
#include <QString>

QString ProgramFolder(const QString &aChosen = QString());
