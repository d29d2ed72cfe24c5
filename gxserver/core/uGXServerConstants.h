#pragma once
// Where the device server keeps its files: one configuration folder beside the program,
// "DevConf/<program name>/", holding the terminal list, one database per terminal, the template
// cache, the settings and language files and the log folder.
#include <QString>

#include <memory>

class TqvkLkJSONNode;

enum TZKTecoPushDeviceType { zkDEV_TYPE_ERR = 0, zkDEV_TYPE_ATT = 1, zkDEV_TYPE_ACC = 2 };

// The running program file (full path). Tests and the data-folder option point it elsewhere, so
// that every file the server writes lands under a folder of their choosing.
QString GetExeFileName();
void SetExeFileName(const QString &aFileName);

QString GetExeBaseName();
QString GetConfigFolder();
QString GetMasterDBFileName();
QString GetDevicesFolder();
QString GetSettingsFileName();
QString GetLanguageFileName();

// The settings file's text. False when there is no file of that name (vWhy then empty) or when
// what is there cannot be used: vWhy then says why (not a regular file, a link that leads
// nowhere, unreadable, empty). Only a regular file is ever opened, and never so that the open can
// block: a FIFO or a device in the file's place is refused, not waited on.
bool ReadSettingsText(const QString &aFileName, QString &vText, QString *vWhy = nullptr);
// The settings file read as one JSON object; none when it is missing, unreadable or no object
// (vWhy as above, or that the text is no JSON object).
std::unique_ptr<TqvkLkJSONNode> ReadSettingsJSON(const QString &aFileName, QString *vWhy = nullptr);
