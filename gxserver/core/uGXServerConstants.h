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

// The settings file read as one JSON object; none when it is missing, unreadable or no object.
std::unique_ptr<TqvkLkJSONNode> ReadSettingsJSON(const QString &aFileName);
