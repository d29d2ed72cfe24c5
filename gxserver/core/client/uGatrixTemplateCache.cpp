/*
 * Carries finger, face and palm templates between clients, the database cache and terminals. Keys
 * without a template are noted in a need table and requested through the event list; arriving
 * packages fill the cache, shorten the need table and wake the runs that wait. The writers for the
 * three kinds share one loop, which fetches templates for the keys in TempList, builds terminal
 * lines and sends them. Handled keys leave both the caller's TempList and HashList, so the caller
 * sees what remains when the loop ends. A separate query asks a terminal for the face templates it
 * derives from photos.
 */
#include "uGatrixTemplateCache.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringBuilder>

#include "codepage.h"
#include "qvkHTTPMessages.h"
#include "uGXHiddenCallback.h"
#include "uGXServerConstants.h"
#include "uGatrixCommandTools.h"
#include "uGatrixSQL.h"
#include "uGatrixSyncPackages.h"
#include "uPushGatrix.h"
#include "uPushGatrixConstants.h"
#include "uPushZKTecoDevice.h"
#include "uTextRules.h"

namespace GXTemplates {

namespace {

// The number is used in both directions: as the event that asks for a package and as the command
// that delivers it. The first row is also KindInfo's fallback, so the order of the rows matters.
const TGXTemplateKindInfo cKinds[] = {
    {TGXTemplateKind::tkFinger, "Finger", "NeedFinger", ZK_CASH_PACK_FINGER},
    {TGXTemplateKind::tkFace, "Face", "NeedFace", ZK_CASH_PACK_FACE},
    {TGXTemplateKind::tkPalm, "Palm", "NeedPalm", ZK_CASH_PACK_PALM},
};

QString IDList(const QList<qint64> &aIDs) {
  QStringList texts;
  texts.reserve(aIDs.size());
  for (qint64 id : aIDs) texts << QString::number(id);
  return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString DeviceText(TZKTecoPushDevice *aDevice) {
  return QStringLiteral("Прибор ") + QString::number(aDevice ? aDevice->DeviceID() : 0);
}

void Progress(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, const QString &aEnding) {
  if (aClient && aDevice) aClient->AddEventText(aDevice->Token(), GX_EVENT_MESSAGE, DeviceText(aDevice) + aEnding);
}

void Log(TGatrixClient *aClient, const QStringList &aItems) {
  if (aClient && aClient->IsLogging()) aClient->Log(aItems);
}

// One pass's lines of one kind written with a collector of their own (no session: failures go
// to the list, not to events); the lines are emptied.
void WriteLines(const TGXTemplateWrite &w, QStringList &aLines, const QString &aTag, int aSize, TGXKeyList *aWritten,
                TGXKeyList *aFailures, int aWaitSeconds = 3600) {
  // The flag is set but not cleared here, so one unconfirmed write in any pass remains visible
  // after the last one. The caller has to start it at false.
  if (!WriteAndCollect(nullptr, w.Device, aLines, QStringLiteral("DATA UPDATE "), aTag, aSize, aWritten, aFailures,
                       aWaitSeconds, w.Stop) &&
      w.Unconfirmed)
    *w.Unconfirmed = true;
}

// One kind's lines of one pass: built from the templates fetched; the keys of templates that
// cannot be written go to the failures.
struct TPass {
  QStringList Lines;   // templates (fingers, faces, palm parts)
  // Kept apart from the templates because photos are sent under their own tag and with their own
  // package size.
  QStringList Photos;  // faces only
};
using TPassBuilder = void (*)(const TGXTemplateWrite &w, const TGatrixSQL::TTemplate &aRow, TPass &vPass);

void BuildFinger(const TGXTemplateWrite &, const TGatrixSQL::TTemplate &aRow, TPass &vPass) {
  vPass.Lines << FingerLine(QString::number(aRow.ID), aRow.Template);
}

void BuildFace(const TGXTemplateWrite &w, const TGatrixSQL::TTemplate &aRow, TPass &vPass) {
  const QString pin = QString::number(aRow.ID);
  // The face table can hold either a photo or a ready template under a key, so the content decides
  // which line is built.
  if (IsBase64JPEG(aRow.Template))
    vPass.Photos << PhotoLine(pin, aRow.Template);
  else
    vPass.Lines << FaceLine(pin, aRow.Template, w.Device->FaceMajorVer(), w.Device->FaceMinorVer());
}

void BuildPalm(const TGXTemplateWrite &w, const TGatrixSQL::TTemplate &aRow, TPass &vPass) {
  vPass.Lines << PalmLines(QString::number(aRow.ID), aRow.Template, w.Device->PalmMajorVer(), w.Device->PalmMinorVer());
}

void SaveBfrList(TZKTecoPushDevice *aDevice, const QList<TGatrixSQL::TTemplate> &aRows) {
  if (!aDevice || !aDevice->Context()->ClientLogging()) return;
  // The time in the name goes down to milliseconds, so successive passes normally get files of
  // their own.
  const QString file = BfrListFileName(aDevice->SerialNumber(), aDevice->Context()->Clock().WallNow());
  if (file.isEmpty()) return;
  QStringList lines;
  for (const TGatrixSQL::TTemplate &r : aRows) lines << QString::number(r.ID) + QLatin1Char('\t') + r.Template;
  QDir().mkpath(QFileInfo(file).absolutePath());
  CodePage::WriteTextFile(file, lines.join(QStringLiteral("\r\n")));
}

// The loop every writer shares: take the next keys found in the cache, fetch their templates,
// write them, until none is left, the time is up or the run is stopped.
void WriteTemplates(const TGXTemplateWrite &w, TPassBuilder aBuild,
                    const std::function<void(TPass &, int &vTotal)> &aSend) {
  if (!w.Device || !w.HashList || !w.TempList || w.TempList->isEmpty()) return;
  TGatrixSQL *db = w.Client ? w.Client->GetDB() : nullptr;
  if (!db) return;
  // Without a stop from the caller the loop makes its own, so the checks and waits below need no
  // null test.
  const std::shared_ptr<TGXSyncStop> stop = w.Stop ? w.Stop : TGXSyncStop::Create(w.Device->Context());
  const QString table = QLatin1String(KindInfo(w.Kind).Table);
  // Starts as the number of keys still to write and is lowered by the send function after each
  // package. It serves the progress texts and does not steer the loop.
  int total = int(w.HashList->size());
  const TqvkClock &clock = w.Device->Context()->Clock();
  const std::int64_t start = clock.MonotonicMs();
  // The time limit is checked between passes, so a pass already begun is sent to its end even when
  // that goes beyond the limit.
  while (!w.TempList->isEmpty() && clock.MonotonicMs() - start <= w.TimeLimit && !stop->Stopped()) {
    // At least one key is taken. With a KeysPerPass of 0 the list of ids would be empty and the
    // loop could make no progress.
    const QList<qint64> ids = w.TempList->mid(0, std::max(1, w.KeysPerPass));
    const QList<TGatrixSQL::TTemplate> rows = db->ReadTemplates(table, ids);
    if (w.Kind == TGXTemplateKind::tkFace) SaveBfrList(w.Device, rows);
    if (rows.isEmpty()) {
      if (w.Kind == TGXTemplateKind::tkFace)
        Log(w.Client, {QStringLiteral("ЖДЕМ aBfrList, т.к. он Пуст"),
                       QStringLiteral("aTempList.Count=") + QString::number(w.TempList->size()),
                       QStringLiteral("aHashList.Count=") + QString::number(w.HashList->size())});
      // The keys stay in TempList, so the same ones are tried again after the pause. The time
      // limit still runs, which ends the wait if no template comes.
      stop->SleepForTemplates(cRetryMs);
      continue;
    }
    TPass pass;
    QSet<qint64> done;
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
      const TGatrixSQL::TTemplate &row = rows[i];
      // Noted before the checks below, so a key whose template is empty or refused also leaves the
      // lists. Otherwise the same row would be fetched again in the next pass.
      done.insert(row.ID);
      TGatrixSQL::TTemplate t = row;
      while (!t.Template.isEmpty() && t.Template.back().isSpace()) t.Template.chop(1);
      // Nothing is left to write after the trailing blanks are cut, so the key is dropped without
      // being reported as a failure.
      if (t.Template.isEmpty()) continue;
      // A template that would split its terminal line is not sent; its key has no template then.
      if (!GXCommands::IsLineSafe(t.Template)) {
        if (w.Failures) w.Failures->Add(QString::number(t.ID));
        continue;
      }
      aBuild(w, t, pass);
    }
    // Just the keys that came back are removed. If 5, 7 and 9 were asked for and 5 and 9 found, 7
    // stays and is asked for again in the next pass. This happens before the send, so a failed
    // write is not repeated by this loop and is reported through Failures instead.
    w.HashList->removeIf([&done](const TGXKeyLine &l) { return done.contains(l.Key); });
    w.TempList->removeIf([&done](qint64 id) { return done.contains(id); });
    aSend(pass, total);
  }
}

} // namespace

const TGXTemplateKindInfo &KindInfo(TGXTemplateKind aKind) {
  for (const TGXTemplateKindInfo &k : cKinds)
    if (k.Kind == aKind) return k;
  return cKinds[0];
}

// Gives null for a number that belongs to no kind, unlike KindInfo, which falls back to fingers.
// The pointer leads into a constant table and stays valid.
const TGXTemplateKindInfo *KindOfNumber(int aNumber) {
  for (const TGXTemplateKindInfo &k : cKinds)
    if (k.Number == aNumber) return &k;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Requests and packages

void RequestTemplatePackages(TGatrixClient &s, TGXTemplateKind aKind, qint64 aToken, const QList<qint64> &aKeys) {
  TGatrixSQL *db = s.GetDB();
  if (aKeys.isEmpty() || !db) return;
  const TGXTemplateKindInfo &kind = KindInfo(aKind);
  const QString needTable = QLatin1String(kind.NeedTable);
  // Has to be read before AddIDs, or every key would look as if it had been asked for already.
  // With 5 in the table and 5 and 7 wanted, the event carries [7].
  const QList<qint64> before = db->ReadIDs(needTable);
  const QSet<qint64> asked(before.begin(), before.end());
  db->AddIDs(needTable, aKeys);
  QList<qint64> fresh;
  for (qint64 k : aKeys)
    if (!asked.contains(k)) fresh << k;
  if (fresh.isEmpty()) return;
  const QString list = IDList(fresh);
  s.EventList()->Add(kind.Number, aToken, 0, QStringLiteral("0"), list);
  Log(&s, {QStringLiteral("Добавляем запрос био-пакета в очередь:"), QStringLiteral("aCmd=") + QString::number(kind.Number),
           list});
}

void StoreTemplatePackage(TGatrixClient &s, TGatrixCommand &c) {
  TGatrixSQL *db = s.GetDB();
  if (!c.Data || c.Data->Size() == 0 || !db) return;
  const TGXTemplateKindInfo *kind = KindOfNumber(c.Command);
  if (!kind) return;
  const QString table = QLatin1String(kind->Table);
  const QString needTable = QLatin1String(kind->NeedTable);
  const TqvkHTTPClientHeader *request = c.Data->Request();
  // A body shorter or longer than its Content-Length is not parsed at all. The need table then
  // stays as it was, and the request at the end asks for the same keys again.
  const bool complete = request && c.Data->Size() == request->GetContentLength();
  if (complete) {
    const QStringList lines = DecodeTextLines(c.Data->Bytes());
    QList<TGatrixSQL::TTemplate> rows;
    QList<qint64> ids;
    int refused = 0;
    for (const QString &line : lines) {
      if (line.isEmpty()) continue;
      // A line is id,hash,template, split at the first two commas, so the template may contain
      // commas itself. "12,ab,x,y" gives the id 12, the hash "ab" and the template "x,y". A line
      // with just the id is accepted and stored with an empty template, which tells the writers
      // there is nothing to send.
      const qsizetype a = line.indexOf(QLatin1Char(','));
      const qsizetype b = a < 0 ? -1 : line.indexOf(QLatin1Char(','), a + 1);
      bool isNumber = false;
      const qint64 id = (a < 0 ? line : line.left(a)).trimmed().toLongLong(&isNumber);
      const QString hash = a < 0 ? QString() : b < 0 ? line.mid(a + 1) : line.mid(a + 1, b - a - 1);
      const QString tmp = b < 0 ? QString() : line.mid(b + 1);
      // The key of a refused line is not added to ids, so it stays in the need table and is
      // requested again below.
      if (!isNumber || !GXCommands::IsLineSafe(tmp)) {
        ++refused;
        continue;
      }
      rows << TGatrixSQL::TTemplate{id, hash, tmp};
      ids << id;
    }
    db->DeleteIDs(needTable, ids);
    // Must be finished before NewTemplates is called, because a run woken by it reads the cache
    // straight away.
    db->StoreTemplates(table, rows);
    if (refused > 0)
      Log(&s, {QStringLiteral("Пакет биошаблонов: строки без номера ключа или с недопустимыми символами пропущены"),
               table, QString::number(refused)});
    s.AddEventText(0, GX_EVENT_MESSAGE,
                   QStringLiteral("Получен пакет из ") + QString::number(lines.size() - lines.count(QString())) +
                       QStringLiteral(" биошаблонов (") + table + QLatin1Char(')'));
    // Runs waiting for these templates look into the cache now.
    TGXSyncStop::NewTemplates(s.Context());
  } else {
    s.AddEventText(0, GX_EVENT_MESSAGE, QStringLiteral("Повторный запрос пакета биошаблонов (") + table + QLatin1Char(')'));
  }
  // Runs after a good package as well as after a broken one. It asks for all keys still in the
  // need table, so a package that brought part of them leads to a request for the rest.
  const QList<qint64> still = db->ReadIDs(needTable);
  if (!still.isEmpty()) s.EventList()->Add(kind->Number, c.TokenValue(), 0, QStringLiteral("0"), IDList(still));
}

// ---------------------------------------------------------------------------------------------
// Lines

QString FingerLine(const QString &aPin, const QString &aTemplate) {
  // The line begins with the table's name because WriteLines supplies the "DATA UPDATE " before
  // it. The finger number is fixed at 0.
  return QStringLiteral("FINGERTMP PIN=") % aPin % QStringLiteral("\tFID=0\tValid=1\tTMP=") % aTemplate;
}

QString FaceLine(const QString &aPin, const QString &aTemplate, const QString &aMajor, const QString &aMinor) {
  return GXCommands::BioDataLine(QStringLiteral("BIODATA"), aPin, 0, "9", aMajor, aMinor, aTemplate).Text();
}

QString PhotoLine(const QString &aPin, const QString &aContent) {
  return GXCommands::PhotoLine(QStringLiteral("BIOPHOTO"), aPin, aContent).Text();
}

// Each piece becomes a line of its own with type 8 and its position as the index, so one palm
// takes several lines in a package.
QStringList PalmLines(const QString &aPin, const QString &aTemplate, const QString &aMajor, const QString &aMinor) {
  QStringList lines;
  const QStringList pieces = GXCommands::PalmPieces(aTemplate);
  for (int i = 0; i < pieces.size(); ++i)
    lines << GXCommands::BioDataLine(QStringLiteral("BIODATA"), aPin, i, "8", aMajor, aMinor, pieces[i]).Text();
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Writers

void SendFingersToDevice(const TGXTemplateWrite &w) {
  WriteTemplates(w, BuildFinger, [&w](TPass &aPass, int &vTotal) {
    // A pass can be empty although rows were fetched, when all their templates were blank or
    // refused.
    if (aPass.Lines.isEmpty()) return;
    // Counted before WriteLines, which empties the list. With 250 keys and passes of 100 the texts
    // read 100 of 250, 100 of 150 and 50 of 50, since the total is lowered after each write.
    const int n = int(aPass.Lines.size());
    Progress(w.Client, w.Device,
             QStringLiteral(". Запись ") % QString::number(n) % QStringLiteral(" из ") % QString::number(vTotal) %
                 QStringLiteral(" шаблонов отпечатков пальцев в прибор"));
    WriteLines(w, aPass.Lines, QStringLiteral("SNC_FNGR"), cTemplatePackage, nullptr, w.Failures);
    vTotal -= n;
  });
}

void CovertFaceAndSendToDevice(const TGXTemplateWrite &w) {
  WriteTemplates(w, BuildFace, [&w](TPass &aPass, int &vTotal) {
    if (!aPass.Lines.isEmpty()) {
      const int n = int(aPass.Lines.size());
      Progress(w.Client, w.Device,
               QStringLiteral(". Запись ") % QString::number(n) % QStringLiteral(" из ") % QString::number(vTotal) %
                   QStringLiteral(" шаблонов лиц в прибор"));
      WriteLines(w, aPass.Lines, QStringLiteral("SNC_FACE"), cTemplatePackage, nullptr, w.Failures);
      vTotal -= n;
    }
    // One pass may hold both templates and photos. They go out as two separate writes, and each
    // lowers the total by its own count.
    if (!aPass.Photos.isEmpty()) {
      const int n = int(aPass.Photos.size());
      Progress(w.Client, w.Device,
               QStringLiteral(". Запись ") % QString::number(n) % QStringLiteral(" из ") % QString::number(vTotal) %
                   QStringLiteral(" фотографий в прибор"));
      Log(w.Client, {QStringLiteral("ОТПРАВКА ПАКЕТА ФОТОГРАФИЙ"), QStringLiteral("кол-во фото в пакете = ") + QString::number(n)});
      Log(w.Client, {QStringLiteral("ПАКЕТ ФОТОГРАФИЙ ОТПРАВЛЕН"), QStringLiteral("ожидаем ответа от прибора")});
      // Here the keys written are collected too, where the other writes pass null and report
      // failures alone.
      WriteLines(w, aPass.Photos, QStringLiteral("SNC_PHT"), cPhotoPackage, w.PhotosWritten, w.Failures);
      Log(w.Client, {QStringLiteral("ПАКЕТ ФОТОГРАФИЙ ЗАПИСАН В ПРИБОР"), QStringLiteral("ожидаем ответа от прибора")});
      vTotal -= n;
    }
  });
  // This line is reached even when WriteTemplates returned at once because a list was null, hence
  // the tests.
  Log(w.Client, {QStringLiteral("ВЫХОД ИЗ CovertFaceAndSendToDevice"),
                 QStringLiteral("aTempList.Count=") + QString::number(w.TempList ? w.TempList->size() : 0),
                 QStringLiteral("aHashList.Count=") + QString::number(w.HashList ? w.HashList->size() : 0)});
}

void SendPalmsToDevice(const TGXTemplateWrite &w) {
  WriteTemplates(w, BuildPalm, [&w](TPass &aPass, int &vTotal) {
    if (aPass.Lines.isEmpty()) return;
    // Progress counts palms and not lines, so the line count is divided by the pieces per palm.
    // This holds as long as every template yields exactly cPalmPieces lines.
    const int palms = int(aPass.Lines.size()) / GXCommands::cPalmPieces;
    Progress(w.Client, w.Device,
             QStringLiteral(". Запись ") % QString::number(palms) % QStringLiteral(" из ") % QString::number(vTotal) %
                 QStringLiteral(" шаблонов ладоней в прибор"));
    WriteLines(w, aPass.Lines, QStringLiteral("SNC_PALM"), cPalmPackage, nullptr, w.Failures);
    vTotal -= palms;
  });
}

TGXTemplateWriter WriterOf(TGXTemplateKind aKind) {
  switch (aKind) {
  case TGXTemplateKind::tkFace: return CovertFaceAndSendToDevice;
  case TGXTemplateKind::tkPalm: return SendPalmsToDevice;
  default: return SendFingersToDevice;
  }
}

// ---------------------------------------------------------------------------------------------
// Faces derived from photos

bool QueryFacesFromPhotos(TGatrixClient *aClient, TZKTecoPushDevice *aDevice, TGXKeyList &aKeys, int aLimit,
                          const std::shared_ptr<TGXSyncStop> &aStop) {
  // The result is false when the terminal answered the last query in time. It is true when the
  // wait ended without an answer, when the command could not be queued, and also here, where there
  // is nothing to ask.
  if (aKeys.IsEmpty() || !aDevice) {
    aKeys.Clear();
    return true;
  }
  Progress(aClient, aDevice, QStringLiteral(". Получение шаблонов лиц из фотографий"));
  QString last = QStringLiteral("DATA QUERY BIODATA");
  // Up to aLimit keys are queried one by one; with more, a single query without a Pin reads the
  // whole table.
  if (aKeys.Count() <= aLimit) {
    QStringList lines;
    const QStringList keys = aKeys.Items();
    for (qsizetype i = keys.size() - 1; i >= 0; --i) lines << QStringLiteral("BIODATA Pin=") + keys[i];
    // The lines were built backwards, so takeLast gives the first key: for 5, 7 and 9 the queries
    // for 9 and 7 go out as packages and 5 is held back. It is queued after them with the
    // callback, so that its answer marks the end of the batch.
    last = QStringLiteral("DATA QUERY ") + lines.takeLast();
    SendCommandPackages(aDevice, lines, QStringLiteral("DATA QUERY "), QStringLiteral("SNC_PHT"), aLimit);
  }
  // The list is emptied before the wait, so the caller gets it back empty whatever the result.
  aKeys.Clear();
  const auto waiter = TGXHiddenCallback::Create(aDevice, cFaceQueryTimeout);
  if (!aDevice->AddCommand(QStringLiteral("SNC_PHT"), last, waiter->Callback())) return true;
  const std::shared_ptr<TGXSyncStop> stop = aStop ? aStop : TGXSyncStop::Create(aDevice->Context());
  // The wait can also end because the run was stopped, and that counts as not answered.
  const bool answered = stop->WaitFor([&waiter] { return !waiter->Waiting(); }, waiter->Timeout());
  return !answered || waiter->IsTimeout();
}

QString BfrListFileName(const QString &aSerialNumber, TDateTime aNow) {
  // The serial number becomes part of the file name, so one that is not valid gives an empty name
  // and SaveBfrList writes nothing. The time is written with dashes because Windows does not allow
  // colons in file names.
  if (!IsValidSerialNumber(aSerialNumber)) return QString();
  return GetConfigFolder() + QStringLiteral("Log/") + GetExeBaseName() + QLatin1Char('_') + aSerialNumber +
         QStringLiteral("_aBfrList_log ") + FormatDateTime(QStringLiteral("yyyy-mm-dd hh-nn-ss-zzz"), aNow) +
         QStringLiteral(".log");
}

} // namespace GXTemplates
