#pragma once
// The template cache "PolvarCore.db": the templates of the core's keys by key number (tables
// Finger, Face, Palm) and the key numbers whose template has been asked of the core and not yet
// received (NeedFinger, NeedFace, NeedPalm). The cache outlives sessions and restarts; only the
// Need tables are emptied, at every start and whenever a session sets its terminal filter.
#include <QString>
#include <QStringList>

#include <memory>

#include "qvkSQLite.h"

class TGatrixSQL : public TqvkCustomSQLite {
  Q_OBJECT
public:
  // Creates the six tables when missing, then empties the Need tables (waits for the creation).
  virtual void CreateTables();
  // Deletes every row of NeedFace, NeedPalm and NeedFinger (queued, not waited for).
  virtual void ClearNeedTables();

  static QString DefaultFileName();
  static QStringList TemplateSchema();
  static QStringList NeedSchema();
  static QStringList TemplateTables();
  static QStringList NeedTables();

  // Opens (creating) the file, connected, and creates the tables.
  static std::unique_ptr<TGatrixSQL> Open(const QString &aFileName = DefaultFileName());
};
