#pragma once
// Key synchronisation: the Polvar core makes one terminal hold exactly its keys, in full
// (ZK_SYNC_KEYS, 88: the terminal is cleared and every key written) or by difference
// (ZK_SYNC_KEYS_DIFF, 89: compared with the terminal database, only new and changed keys and
// templates written, keys and templates the core no longer has deleted). The run reports to the
// core through the session's events: progress texts (3000), status codes (3010), template
// requests (4093 to 4095) and one result (62).
//
// Also the operations the key and template synchronisation share: the comparison of a kind's
// template hashes with the template cache, moving failed keys, the loop that writes cached
// templates until none is pending, and the comparison of keys and templates with the terminal
// database.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "uGatrixKeyConvert.h"
#include "uGatrixTemplateCache.h"

class TGatrixClient;
class TGatrixSQL;
class TGXKeyList;
class TGXSyncStop;
class TqvkCustomColumnList;
class TZKTecoPushDevice;
struct TGatrixCommand;

namespace GXSync {

// Event numbers of a synchronisation.
constexpr int cEventResult = 62;
constexpr int cEventIncomplete = 92;
// Status codes of event 3010.
constexpr int cStatusKeys = 6;
constexpr int cStatusDone = 7;
constexpr int cStatusFailedLine = 12;
constexpr int cStatusStarted = 16;
// Packages: USERINFO lines, deletions.
constexpr int cUserPackage = 192;
constexpr int cDeletePackage = 252;
// Limits of the template loops (ms) and of the terminal's answers (s).
constexpr qint64 cFingerLimit = 3600000;
constexpr qint64 cFaceLimit = 7200000;
constexpr qint64 cPalmLimit = 3600000;
constexpr int cAnswerSeconds = 3600;

// --- shared operations
// Which templates of a kind list ("<key> <hash>" lines) the cache table lacks or holds with
// another hash: they go to vNeed and their outdated cache rows are deleted; vCacheRows keeps the
// cache rows no key refers to. True when templates are needed.
bool CompareTemplateCache(TGatrixSQL *aDB, const QString &aTable, const TGXKeyLines &aHashList, QList<qint64> &vNeed,
                          QHash<qint64, QString> &vCacheRows);
// Empties C into B (each key once) and takes the same keys out of A.
void MoveIDs(TGXKeyList &A, TGXKeyList &B, TGXKeyList &C);
// Writes the cached templates of the pending keys with the kind's writer until none is pending,
// aLimitMs has passed or the run is stopped; pending keys whose templates have not come yet are
// looked for again every 2000 ms (and whenever a package arrives). vUnconfirmed is set when a
// package of templates was not answered.
void SendPendingTemplates(TGatrixClient &s, TZKTecoPushDevice *aDevice, TGXTemplateKind aKind, TGXKeyLines &aPending,
                          TGXKeyList &aFailures, TGXKeyList *aPhotosWritten, qint64 aLimitMs,
                          const std::shared_ptr<TGXSyncStop> &aStop, bool *vUnconfirmed = nullptr);

// "2024-5-7" and "2024-05-07 10:00:00" both as "20240507"; texts without two "-" unchanged.
QString NormalizeDate(const QString &aText);
// Keys whose USERINFO line agrees with their terminal row in every field of aFields are
// unchanged: their key goes to aWritten (when given), their line and row go.
void DropUnchangedKeys(TGXKeyLines &aUsers, TqvkCustomColumnList &aRows, const QStringList &aFields,
                       TGXKeyList *aWritten);
// Templates whose terminal row (key, hash) has the same 32-bit hash as the kind list's line are
// unchanged: both go.
void DropUnchangedTemplates(TGXKeyLines &aKindList, TqvkCustomColumnList &aRows);
// The failed keys get no templates.
void DropFailedKeys(const TGXKeyList &aFailed, TGXKeyLines &aKindList);
// -1 nothing written, 0 nothing failed, 1 more failed than written (vText the written keys),
// 2 otherwise (vText the failed keys).
int SyncResultList(const TGXKeyList &aFailed, const TGXKeyList &aWritten, QString &vText);
// The fields a key is compared by on this terminal model.
QStringList ComparedFields(const QString &aModel);

// --- the handler of 88 and 89 (the dispatcher has answered "[]" and raised status 16; it raises
// status 7 when this returns true)
bool CoreSyncKeysDiff(TGatrixClient &s, TGatrixCommand &c, bool aDiff);

} // namespace GXSync
