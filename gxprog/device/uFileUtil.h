#pragma once
// Folders of the utility's own files.
#include <QString>

// Deletes the folder with everything in it; true when it did not exist or is gone. With
// aDeleteOnly false the folder is created again.
bool DeleteDirectory(const QString &aFolder, bool aDeleteOnly);
