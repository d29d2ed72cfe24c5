#include "uGXServerSettings.h"

#include <QFile>
#include <QMetaProperty>
#include <QSet>

#include "codepage.h"
#include "qvklkjson.h"
#include "stringlist.h"
#include "uGXServerConstants.h"

TGXServerSettings::TGXServerSettings(TGXSettingsWindow *aForm, TCustomGXServer *aServer, const QString &aFileName)
    : FForm(aForm), FServer(aServer), FFileName(aFileName.isEmpty() ? GetSettingsFileName() : aFileName) {
  const QString folder = GetConfigFolder();
  // The root certificate and the certificate default to one and the same file.
  FRootCA = folder + QStringLiteral("default.crt");
  FCert = folder + QStringLiteral("default.crt");
  FKey = folder + QStringLiteral("default.key");
}

TGXServerSettings::~TGXServerSettings() { SaveSettings(); }

int TGXServerSettings::WindowValue(TGXSettingsWindow::TField aField) const {
  return FForm ? FForm->WindowValue(aField) : 0;
}

void TGXServerSettings::SetWindowValue(TGXSettingsWindow::TField aField, int aValue) {
  // Read in file order, "Window" comes first: a file applies its geometry only when it also
  // switches the option on.
  if (FForm && FWindow && FForm->WindowValue(aField) != aValue) FForm->SetWindowValue(aField, aValue);
}

void TGXServerSettings::SetServer(TCustomGXServer *aServer) { FServer = aServer; }

void TGXServerSettings::Assign(const TGXServerSettings &Source) {
  FNotSave = Source.FNotSave;
  FForm = Source.FForm;
  FServer = Source.FServer;
  FLanguage = Source.FLanguage;
  FWindow = Source.FWindow;
  FSaveServer = Source.FSaveServer;
  FUseSSL = Source.FUseSSL;
  FRootCA = Source.FRootCA;
  FCert = Source.FCert;
  FKey = Source.FKey;
  FFileName = Source.FFileName;
  FLastFileText = Source.FLastFileText;
}

bool TGXServerSettings::UseSettings() const { return QFile::exists(FFileName); }

void TGXServerSettings::SetUseSettings(bool Value) {
  if (Value == UseSettings()) return;
  if (Value)
    WriteFile();
  else
    QFile::remove(FFileName);
}

QString TGXServerSettings::MergedJSON(const QString &aFileText) const {
  QString json = ObjectToJSON(this);
  const std::unique_ptr<TqvkLkJSONNode> root = aFileText.isEmpty() ? nullptr : ParseJSON(aFileText);
  const auto *file = root && root->JSONType() == jtObject ? static_cast<const TqvkLkJSONObject *>(root.get()) : nullptr;
  if (!file || !json.endsWith(QLatin1Char('}'))) return json;
  // Every key this object publishes is its own, written or not ("Server" goes when "Status" is
  // switched off); the rest belongs to other readers of the file.
  QSet<QString> own;
  const QMetaObject *mo = metaObject();
  for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
    own.insert(QString::fromLatin1(mo->property(i).name()));
  QSet<QString> kept;
  QString extra;
  for (int i = 0; i < file->Count(); ++i) {
    const QString name = file->NameOf(i);
    if (own.contains(name) || kept.contains(name)) continue;
    kept.insert(name);
    extra += QStringLiteral(",\"") + NormalizeJSONString(name) + QStringLiteral("\":") +
             TqvkLkJSON::GenerateText(file->FieldByIndex(i));
  }
  if (extra.isEmpty()) return json;
  if (json == QLatin1String("{}")) extra.remove(0, 1);
  json.insert(json.size() - 1, extra);
  return json;
}

bool TGXServerSettings::WriteFile() {
  QString current, why;
  if (!ReadSettingsText(FFileName, current, &why) && !why.isEmpty()) {
    // A file that is there but cannot be read may hold keys that would be lost: leave it alone.
    return false;
  }
  const QString text = MergedJSON(current.isEmpty() ? FLastFileText : current) + QStringLiteral("\r\n");
  // Written aside and renamed over the old file: a crash never leaves half a settings file.
  if (!CodePage::WriteTextFile(FFileName, text)) return false;
  FLastFileText = text;
  return true;
}

bool TGXServerSettings::SaveSettings() {
  if (FNotSave || !UseSettings()) return false;
  return WriteFile();
}

bool TGXServerSettings::LoadSettings() {
  if (!UseSettings()) return false;
  try {
    // Read once, the text both kept and applied: a second open could meet another file.
    QString text;
    if (!ReadSettingsText(FFileName, text)) return false;
    FLastFileText = text;
    // As lines joined again with CR LF, whatever line breaks the file has.
    TStringList lines;
    lines.SetText(text);
    FromJSON(lines.Text());
    return true;
  } catch (...) {
    return false;
  }
}
