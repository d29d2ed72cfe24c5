#pragma once
// The method runner: calls a method of an object, found by its name through the meta-object
// system, on a worker thread, while the caller either waits (RunMethodAndWait) or goes on at once
// (RunMethodAsync). The methods it reaches are Q_INVOKABLE;
// the lookup finds the most derived method of that name (any letter case) whose parameter list
// fits the arguments, so an overload or an override can answer.
//
// Arguments are QVariants. A parameter fits an argument when both are of the same kind (integers
// of any width, 64-bit integers, floating point, Booleans, texts - QString and QByteArray accept
// each other - or exactly the same type); a pointer-to-object parameter takes a null argument or
// an object of its class. Non-const reference parameters are the var parameters: their values
// after the call come back by parameter name.
//
// A method that is not found, or that throws, gives a failed run: Done stays false, the result is
// empty, and RunMethodAndWait returns (false) as soon as the worker has ended.
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <mutex>

#include "thread.h"

using TBIOThreadResultProc = std::function<void(const QVariant &AValue)>;
using TBIOThreadResultsListProc = std::function<void(const QString &AKey, const QVariant &AValue)>;
using TBIOValueList = QHash<QString, QVariant>;

class TBIOThread : public TThread {
public:
  // Looks the method up; when it is found the thread starts, otherwise it never runs
  // (MethodFound false, Finished at once). The object is not owned.
  TBIOThread(const QString &AMethod, QObject *AClass, const QVariantList &AParams, bool AFreeOnTerminate,
             TBIOThreadResultProc AOnFinish = {}, TBIOThreadResultsListProc AonResultsList = {});
  ~TBIOThread() override;

  bool Done() const { return FDone.load(); }
  bool MethodFound() const { return FMethodIndex >= 0; }
  // The function result (empty for a procedure or a failed run).
  QVariant Result() const;
  // The var parameters after the call, by parameter name.
  TBIOValueList VarResultsList() const;
  // Why the run failed; empty after a completed call.
  QString ErrorMessage() const;
  // The run has ended (or never started).
  bool Ended() const { return !MethodFound() || Finished(); }

  // The absolute method index of the method that the runner calls, -1 when none fits.
  static int FindMethod(const QObject *AObject, const QString &AName, const QVariantList &AParams);

protected:
  void Execute() override;

private:
  std::atomic<bool> FDone{false};
  int FMethodIndex = -1;
  QVariantList FParams;
  QObject *FClass;
  QVariant FResult;
  TBIOValueList FResultListValue;
  QString FError;
  TBIOThreadResultProc FOnFuncResult;
  TBIOThreadResultsListProc FonResultsList;
  mutable std::mutex FLock;
};

// Starts a self-freeing runner and returns at once; false when no method fits (nothing runs).
// The handlers run on the worker thread.
bool RunMethodAsync(const QString &AMethod, QObject *AObject, const QVariantList &AParams,
                    TBIOThreadResultProc AOnFinish = {}, TBIOThreadResultsListProc AonResultsList = {});
// Runs the method on a worker and waits, running aBetween (when given) every 32 ms meanwhile: a
// window's caller keeps its events moving there. AResult receives the result; each var parameter
// is added to (or replaces its entry in) AResults. True when the method ran to its end.
bool RunMethodAndWait(const QString &AMethod, QObject *AObject, const QVariantList &AParams, QVariant &AResult,
                      TBIOValueList *AResults = nullptr, const std::function<void()> &aBetween = {});

// The picture kind of a file by its first two bytes: 1 bitmap ("BM"), 2 PNG, 0 JPEG, 3 anything
// else or a missing file.
int GetImageKind(const QString &FileName);
