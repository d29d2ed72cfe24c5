#pragma once
// The template cache "PolvarCore.db": the templates of the core's keys by key number (tables
// Finger, Face, Palm) and the key numbers whose template has been asked of the core and not yet
// received (NeedFinger, NeedFace, NeedPalm). The cache outlives sessions and restarts; only the
// Need tables are emptied, at every start and whenever a session sets its terminal filter.
//
// Every key number, hash and template reaches SQL as a bound value; table names come from the
// fixed lists below. Key numbers are whole numbers: a text that is not one names no key.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "qvkSQLite.h"

class TGatrixSQL : public TqvkCustomSQLite {
  Q_OBJECT
public:
  // One cached template.
  struct TTemplate {
    qint64 ID = 0;
    QString Hash;
    QString Template;
  };

  // Creates the six tables when missing, then empties the Need tables (waits for the creation).
  virtual void CreateTables();
  // Deletes every row of NeedFace, NeedPalm and NeedFinger (queued, not waited for).
  virtual void ClearNeedTables();

  static QString DefaultFileName();
  static QStringList TemplateSchema();
  static QStringList NeedSchema();
  static QStringList TemplateTables();
  static QStringList NeedTables();
  // aTable is one of the template or Need tables (any case); its spelling there, empty otherwise.
  static QString KnownTable(const QString &aTable);

  // --- the operations of the synchronisation (each waits for its statements)
  // Every ID of a table, in table order.
  QList<qint64> ReadIDs(const QString &aTable);
  // Adds the IDs to a table of IDs (a Need table); those already there stay.
  bool AddIDs(const QString &aTable, const QList<qint64> &aIDs);
  // Deletes the rows of those IDs.
  bool DeleteIDs(const QString &aTable, const QList<qint64> &aIDs);
  // ID and hash of every row of a template table, or of the rows of aIDs.
  QHash<qint64, QString> ReadHashes(const QString &aTable);
  QHash<qint64, QString> ReadHashes(const QString &aTable, const QList<qint64> &aIDs);
  // The rows of aIDs with their templates, in table order.
  QList<TTemplate> ReadTemplates(const QString &aTable, const QList<qint64> &aIDs);
  // Writes the rows (replacing rows of the same ID); a hash that is not a number is kept as 0.
  bool StoreTemplates(const QString &aTable, const QList<TTemplate> &aRows);

  // Opens (creating) the file, connected, and creates the tables.
  static std::unique_ptr<TGatrixSQL> Open(TqvkSQLiteWorkers &aWorkers, const QString &aFileName = DefaultFileName());

  // Bound values per statement, well below what SQLite takes.
  static constexpr int cParamsPerStatement = 900;

private:
  // The rows of aIDs (in slices), each handed to aRow.
  void ReadRowsOf(const QString &aTable, const QString &aCols, const QList<qint64> &aIDs,
                  const std::function<void(const TqvkCustomColumnList &, int)> &aRow);
};
