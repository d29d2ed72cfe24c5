/*
 * Finds columns by a linear, case-insensitive scan over FieldName, and holds in-memory rows behind
 * a cursor that AppendRecord moves to the new row.
 */
#include "BIOClassesUnt_DataSet.h"

int TBIODataSet::FindField(const QString &aName) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (FieldName(i).compare(aName, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant TBIODataSet::FieldByName(const QString &aName) const {
  const int i = FindField(aName);
  return i < 0 ? QVariant() : FieldValue(i);
}

TBIOMemDataSet::TBIOMemDataSet(const QStringList &aFields) : FFields(aFields) {}

QVariant TBIOMemDataSet::FieldValue(int aField) const {
  // An empty set fails this check too, since FRecNo 0 is not below a count of 0.
  if (FRecNo < 0 || FRecNo >= RecordCount()) return QVariant();
  return FRows[size_t(FRecNo)].value(aField);
}

void TBIOMemDataSet::AppendRecord(const QVariantList &aValues) {
  FRows.push_back(aValues);
  FRecNo = RecordCount() - 1;
}

void TBIOMemDataSet::Clear() {
  FRows.clear();
  FRecNo = 0;
}
