#include "uGatrixSQL.h"

#include "uGXServerConstants.h"

QString TGatrixSQL::DefaultFileName() { return GetConfigFolder() + QStringLiteral("PolvarCore.db"); }

QStringList TGatrixSQL::TemplateSchema() {
  return {QStringLiteral("ID=INT PRIMARY KEY NOT NULL"), QStringLiteral("Hash=INT DEFAULT 0"),
          QStringLiteral("Template=TEXT DEFAULT ''")};
}

QStringList TGatrixSQL::NeedSchema() { return {QStringLiteral("ID=INT PRIMARY KEY NOT NULL")}; }

QStringList TGatrixSQL::TemplateTables() {
  return {QStringLiteral("Finger"), QStringLiteral("Face"), QStringLiteral("Palm")};
}

QStringList TGatrixSQL::NeedTables() {
  return {QStringLiteral("NeedFace"), QStringLiteral("NeedPalm"), QStringLiteral("NeedFinger")};
}

void TGatrixSQL::CreateTables() {
  auto create = [this](const QStringList &aTables, const QStringList &aSchema) {
    for (const QString &table : aTables) {
      TStringList lines;
      lines.AddStrings(aSchema);
      CreateTable(table, &lines);
    }
  };
  create(TemplateTables(), TemplateSchema());
  create({QStringLiteral("NeedFinger"), QStringLiteral("NeedFace"), QStringLiteral("NeedPalm")}, NeedSchema());
  ClearNeedTables();
}

void TGatrixSQL::ClearNeedTables() {
  TStringList tables;
  tables.AddStrings(NeedTables());
  ClearTables(&tables);
}

std::unique_ptr<TGatrixSQL> TGatrixSQL::Open(const QString &aFileName) {
  std::unique_ptr<TGatrixSQL> db = TqvkCustomSQLite::Create<TGatrixSQL>(aFileName, true);
  db->CreateTables();
  return db;
}
