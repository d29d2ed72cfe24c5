/*
 * Runs a method of a QObject, chosen by name and argument list, on a worker thread and hands back
 * its result and var parameters. FindMethod resolves the name to a meta-method index, the
 * constructor starts the thread only when one is found, and Execute builds the argument array,
 * makes the call and publishes the outcome under FLock. RunMethodAsync leaves the thread to free
 * itself, while RunMethodAndWait keeps it on the stack until it has ended. GetImageKind is a
 * separate helper that classifies a file by its first two bytes.
 */
#include "BIOClassesUnt_Thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QThread>

#include <exception>

#include "uPropertyAccess.h"
#include <memory>
#include <vector>

namespace {

using TKind = TTypeKind;

TKind KindOf(QMetaType aType) { return TypeKindOf(aType); }

// The type of a parameter; a reference parameter (a var parameter) has no meta type of its own,
// so it is the type it refers to.
QMetaType ParameterType(const QMetaMethod &aMethod, int aIndex) {
  const QMetaType t = aMethod.parameterMetaType(aIndex);
  if (t.isValid()) return t;
  // For a parameter declared "QString &" the name loses its "&" and the type found is QString.
  QByteArray name = aMethod.parameterTypeName(aIndex);
  if (name.startsWith("const ")) name.remove(0, 6);
  while (name.endsWith('&')) name.chop(1);
  return QMetaType::fromName(name.trimmed());
}

// Empty means no value at all, a null object pointer or nullptr. Fits accepts these for object
// parameters only, and Execute passes them on as a null pointer.
bool IsEmptyArgument(const QVariant &v) {
  if (!v.isValid()) return true;
  if (v.metaType().flags().testFlag(QMetaType::PointerToQObject)) return v.value<QObject *>() == nullptr;
  return v.typeId() == QMetaType::Nullptr;
}

bool Fits(const QMetaMethod &aMethod, const QVariantList &aArgs) {
  if (aMethod.parameterCount() != aArgs.size()) return false;
  for (int i = 0; i < aArgs.size(); ++i) {
    const QMetaType param = ParameterType(aMethod, i);
    if (!param.isValid()) return false;
    const QVariant &arg = aArgs[i];
    const TKind pk = KindOf(param);
    if (pk == TKind::tkObject) {
      if (IsEmptyArgument(arg)) continue;
      if (!arg.metaType().flags().testFlag(QMetaType::PointerToQObject)) return false;
      QObject *o = arg.value<QObject *>();
      const QMetaObject *want = param.metaObject();
      // The argument may be of a derived class. A parameter type without a meta object accepts any
      // QObject; o is not null here because empty arguments were passed over above.
      if (want && !o->metaObject()->inherits(want)) return false;
      continue;
    }
    if (IsEmptyArgument(arg)) return false;
    const TKind ak = KindOf(arg.metaType());
    // tkOther lumps unrelated types together, so there the exact type is required. For the
    // remaining kinds an equal kind is enough, and Execute converts the value to the parameter's
    // type.
    if (pk == TKind::tkOther) {
      if (arg.metaType() != param) return false;
    } else if (ak != pk)
      return false;
  }
  return true;
}

bool IsVarParameter(const QMetaMethod &aMethod, int aIndex) {
  const QByteArray t = aMethod.parameterTypeName(aIndex);
  return t.endsWith('&') && !t.startsWith("const ");
}

} // namespace

int TBIOThread::FindMethod(const QObject *AObject, const QString &AName, const QVariantList &AParams) {
  if (!AObject || AName.isEmpty()) return -1;
  // The search goes from the object's own class up to its bases, so a derived method wins over a
  // base one of the same name when both fit. The index returned is absolute, as
  // QMetaObject::method and metacall expect it.
  for (const QMetaObject *mo = AObject->metaObject(); mo; mo = mo->superClass()) {
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
      const QMetaMethod m = mo->method(i);
      if (m.methodType() == QMetaMethod::Signal || m.methodType() == QMetaMethod::Constructor) continue;
      if (QString::fromLatin1(m.name()).compare(AName, Qt::CaseInsensitive) != 0) continue;
      if (Fits(m, AParams)) return i;
    }
  }
  return -1;
}

TBIOThread::TBIOThread(const QString &AMethod, QObject *AClass, const QVariantList &AParams, bool AFreeOnTerminate,
                       TBIOThreadResultProc AOnFinish, TBIOThreadResultsListProc AonResultsList)
    : TThread(true), FParams(AParams), FClass(AClass), FOnFuncResult(std::move(AOnFinish)),
      FonResultsList(std::move(AonResultsList)) {
  FreeOnTerminate = AFreeOnTerminate;
  // The base is created suspended, so the index is settled before Execute can read it; without a
  // match Start is not reached.
  FMethodIndex = FindMethod(AClass, AMethod, AParams);
  if (FMethodIndex < 0) {
    FError = QStringLiteral("no method %1 fits the arguments").arg(AMethod);
    Terminate();
    return;
  }
  Start();
}

TBIOThread::~TBIOThread() {
  // Execute never looks at the termination request, so a running method is not cut short. The wait
  // keeps the members alive until it has finished with them.
  Terminate();
  WaitFor();
}

QVariant TBIOThread::Result() const {
  std::lock_guard<std::mutex> g(FLock);
  return FResult;
}

TBIOValueList TBIOThread::VarResultsList() const {
  std::lock_guard<std::mutex> g(FLock);
  return FResultListValue;
}

QString TBIOThread::ErrorMessage() const {
  std::lock_guard<std::mutex> g(FLock);
  return FError;
}

void TBIOThread::Execute() {
  FDone = false;
  if (FMethodIndex < 0 || !FClass) return;
  const QMetaMethod m = FClass->metaObject()->method(FMethodIndex);
  const int n = m.parameterCount();
  try {
    // Storage of the arguments in the parameters' own types; pointers to objects are held as
    // QObject pointers (every object pointer has the same representation).
    std::vector<QVariant> values(static_cast<size_t>(n));
    // Like values, sized once up front: argv keeps addresses into both vectors, and growing them
    // later would leave those pointers dangling.
    std::vector<QObject *> objects(static_cast<size_t>(n), nullptr);
    std::vector<void *> argv(static_cast<size_t>(n) + 1, nullptr);
    QVariant ret;
    // Slot 0 of argv is for the return value and stays null for a void method; argument i goes to
    // slot i + 1.
    if (m.returnMetaType().isValid() && m.returnMetaType().id() != QMetaType::Void) {
      ret = QVariant(m.returnMetaType());
      argv[0] = ret.data();
    }
    for (int i = 0; i < n; ++i) {
      const QMetaType param = ParameterType(m, i);
      if (KindOf(param) == TKind::tkObject) {
        objects[size_t(i)] = IsEmptyArgument(FParams[i]) ? nullptr : FParams[i].value<QObject *>();
        argv[size_t(i) + 1] = &objects[size_t(i)];
      } else {
        QVariant v = FParams[i];
        if (v.metaType() != param && !v.convert(param)) throw std::runtime_error("argument does not convert");
        values[size_t(i)] = v;
        argv[size_t(i) + 1] = values[size_t(i)].data();
      }
    }
    // This is a direct call on the worker thread, whatever thread the object lives in, so the
    // method must not rely on running in the object's own thread.
    QMetaObject::metacall(FClass, QMetaObject::InvokeMetaMethod, FMethodIndex, argv.data());

    TBIOValueList vars;
    for (int i = 0; i < n; ++i) {
      // The method wrote through argv into values, so the changed values are copied back before
      // the var parameters are collected.
      if (KindOf(ParameterType(m, i)) != TKind::tkObject) FParams[i] = values[size_t(i)];
      if (IsVarParameter(m, i)) vars.insert(QString::fromLatin1(m.parameterNames().value(i)), FParams[i]);
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      FResult = ret;
      FResultListValue = vars;
    }
    // Both callbacks run on the worker thread and outside the lock, since std::mutex is not
    // recursive and a callback that asks for Result would deadlock. A void method gives no result
    // callback. An exception from a callback is caught below like one from the method.
    if (ret.isValid() && FOnFuncResult) FOnFuncResult(ret);
    if (FonResultsList)
      for (int i = 0; i < n; ++i)
        if (IsVarParameter(m, i)) {
          const QString name = QString::fromLatin1(m.parameterNames().value(i));
          FonResultsList(name, vars.value(name));
        }
    // Set last, so it is true only when the method and its callbacks have all completed.
    FDone = true;
  } catch (const std::exception &e) {
    std::lock_guard<std::mutex> g(FLock);
    FError = QString::fromLocal8Bit(e.what());
    FResult = QVariant();
  } catch (...) {
    std::lock_guard<std::mutex> g(FLock);
    FError = QStringLiteral("the method raised an exception");
    FResult = QVariant();
  }
}

bool RunMethodAsync(const QString &AMethod, QObject *AObject, const QVariantList &AParams,
                    TBIOThreadResultProc AOnFinish, TBIOThreadResultsListProc AonResultsList) {
  // Looked up here as well because the constructor cannot return a failure to the caller.
  if (TBIOThread::FindMethod(AObject, AMethod, AParams) < 0) return false;
  // Frees itself when it ends.
  new TBIOThread(AMethod, AObject, AParams, true, std::move(AOnFinish), std::move(AonResultsList));
  return true;
}

bool RunMethodAndWait(const QString &AMethod, QObject *AObject, const QVariantList &AParams, QVariant &AResult,
                      TBIOValueList *AResults, const std::function<void()> &aBetween) {
  TBIOThread thread(AMethod, AObject, AParams, false);
  // The wait ends when the worker has ended, whether or not the method completed.
  while (!thread.Ended()) {
    if (aBetween) aBetween();
    // The wait is limited so that aBetween gets another turn on the calling thread while the
    // worker is still busy.
    if (thread.WaitFor(32)) break;
  }
  thread.WaitFor();
  AResult = thread.Result();
  if (AResults) {
    const TBIOValueList vars = thread.VarResultsList();
    // Entries already in AResults under other names are kept.
    for (auto it = vars.begin(); it != vars.end(); ++it) AResults->insert(it.key(), it.value());
  }
  return thread.Done();
}

int GetImageKind(const QString &FileName) {
  QFile f(FileName);
  // Kind 3 stands for a missing, unreadable or too short file as well as for an unknown start.
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) return 3;
  const QByteArray head = f.read(2);
  if (head.size() < 2) return 3;
  // The first byte is the low one: bytes 66 and 77 give 66 + 77 * 256 = 19778. The quint8 casts
  // keep bytes above 127 from turning negative where char is signed.
  const int v = int(quint8(head[0])) | int(quint8(head[1])) << 8;
  switch (v) {
  case 19778:
    return 1;
  case 20617:
    return 2;
  case 55551:
    return 0;
  default:
    return 3;
  }
}
