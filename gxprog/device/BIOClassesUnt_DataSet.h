#pragma once
// A table of records with a cursor, as the key cache and the driver read outside key tables:
// the device page's key grid, the Polvar core's key table, a snapshot of the cache's Marks table.
// Columns are found by name without regard to case.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <vector>

class TBIODataSet {
public:
  virtual ~TBIODataSet() = default;

  virtual int RecordCount() const = 0;
  bool IsEmpty() const { return RecordCount() == 0; }
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // The number of the current record, from 0.
  virtual int RecNo() const = 0;

  virtual int FieldCount() const = 0;
  virtual QString FieldName(int aField) const = 0;
  // The value of a field of the current record; a null QVariant for NULL or past the end.
  virtual QVariant FieldValue(int aField) const = 0;

  // -1 when there is no such column.
  int FindField(const QString &aName) const;
  QVariant FieldByName(const QString &aName) const;
};

// A data set held in memory.
class TBIOMemDataSet : public TBIODataSet {
public:
  explicit TBIOMemDataSet(const QStringList &aFields = {});

  int RecordCount() const override { return int(FRows.size()); }
  void First() override { FRecNo = 0; }
  void Next() override {
    if (FRecNo < RecordCount()) ++FRecNo;
  }
  bool Eof() const override { return FRecNo >= RecordCount(); }
  int RecNo() const override { return FRecNo; }
  int FieldCount() const override { return int(FFields.size()); }
  QString FieldName(int aField) const override { return FFields.value(aField); }
  QVariant FieldValue(int aField) const override;

  void SetFields(const QStringList &aFields) { FFields = aFields; }
  // Appends a record (values in field order; missing ones are NULL) and makes it current.
  void AppendRecord(const QVariantList &aValues);
  void Clear();

private:
  QStringList FFields;
  std::vector<QVariantList> FRows;
  int FRecNo = 0;
};
