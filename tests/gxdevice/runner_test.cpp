/*
 * Checks calling a device's method by its name on a worker thread. FindMethod matches the name and
 * the arguments to an overload without running it. RunMethodAndWait runs the match and blocks
 * until it ends, handing back the result and the var parameters, while RunMethodAsync returns at
 * once and reports through handlers. A failed call shows as a false return, apart from whatever
 * the method itself returns. The last test checks the image kind read from a file's leading bytes.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include "BIOClassesUnt_Thread.h"
#include "runner_fixture.h"
#include "serverrun.h"

namespace {
QCoreApplication *App() {
  // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
  // lives.
  static int argc = 1;
  static char name[] = "test_gxdevice";
  static char *argv[] = {name, nullptr};
  // Qt allows one application object per process, so one that already exists is reused.
  static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return app;
}
} // namespace

TEST(MethodRunner, FindsTheOverloadByNameAndArguments) {
  TRunnerDevice d;
  QVariant result;
  // The user interface names ReadKeys and passes one Boolean: the one-parameter overload runs.
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("ReadKeys"), &d, {true}, result));
  // QString::arg writes the bool as a number, so true reads as 1.
  EXPECT_EQ(d.Called, QStringLiteral("ReadKeys(1)"));
  EXPECT_EQ(result.value<TBIOKeyList *>(), d.KeysCash());
  EXPECT_NE(d.WorkerThread, QThread::currentThread());
  // The name is matched whatever its case, and the empty argument list picks the overload without
  // parameters.
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("readkeys"), &d, {}, result));
  EXPECT_EQ(d.Called, QStringLiteral("ReadKeys()"));

  // A wrong argument count or kind finds nothing, and nothing runs.
  d.Called.clear();
  EXPECT_EQ(TBIOThread::FindMethod(&d, QStringLiteral("ReadKeys"), {true, true}), -1);
  // The text "1" is not converted to fit the int parameter.
  EXPECT_EQ(TBIOThread::FindMethod(&d, QStringLiteral("Sum"), {QStringLiteral("1"), 2LL, 3.0, QStringLiteral("x")}), -1);
  EXPECT_EQ(TBIOThread::FindMethod(&d, QStringLiteral("Sum"), {1, 2, 3.0, QStringLiteral("x")}), -1); // int for Int64
  EXPECT_EQ(TBIOThread::FindMethod(&d, QStringLiteral("NoSuchMethod"), {}), -1);
  EXPECT_EQ(TBIOThread::FindMethod(nullptr, QStringLiteral("ReadKeys"), {}), -1);
  EXPECT_FALSE(RunMethodAndWait(QStringLiteral("ReadKeys"), &d, {QStringLiteral("yes")}, result));
  EXPECT_FALSE(result.isValid());
  EXPECT_TRUE(d.Called.isEmpty());

  // 1 + 2 + 3.5 is 6.5, cut to 6, plus the 4 characters of "abcd" gives 10. The byte array is
  // accepted for the QString parameter.
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("Sum"), &d, {1, 2LL, 3.5, QByteArray("abcd")}, result));
  EXPECT_EQ(result.toInt(), 10);
}

TEST(MethodRunner, VarParametersComeBackByName) {
  TRunnerDevice d;
  QVariant result;
  // The list goes in and out: the entry named like the parameter is overwritten, and the others
  // stay as they were.
  TBIOValueList vars{{QStringLiteral("kept"), 1}, {QStringLiteral("sFoto"), QStringLiteral("old")}};
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("GetUserFoto"), &d, {21, QString()}, result, &vars));
  EXPECT_EQ(result.toInt(), 42);
  EXPECT_EQ(vars.value(QStringLiteral("sFoto")).toString(), QStringLiteral("photo-of-21"));
  EXPECT_EQ(vars.value(QStringLiteral("kept")).toInt(), 1);
}

TEST(MethodRunner, ObjectArgumentsAcceptNil) {
  TRunnerDevice d;
  QVariant result;
  TZKKey2 k;
  k.SetID(8);
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("WriteKey"), &d, {QVariant::fromValue<QObject *>(&k)}, result));
  EXPECT_EQ(d.Called, QStringLiteral("WriteKey(8)"));
  EXPECT_TRUE(result.toBool());
  // An empty QVariant arrives as a null pointer. The run itself succeeds, so the wait returns true
  // although WriteKey returns false.
  ASSERT_TRUE(RunMethodAndWait(QStringLiteral("WriteKey"), &d, {QVariant()}, result));
  EXPECT_EQ(d.Called, QStringLiteral("WriteKey(nil)"));
  EXPECT_FALSE(result.toBool());
  // An object of another class does not fit a key parameter.
  EXPECT_EQ(TBIOThread::FindMethod(&d, QStringLiteral("WriteKey"), {QVariant::fromValue<QObject *>(&d)}), -1);
}

TEST(MethodRunner, AThrowingMethodEndsTheWaitWithAFailure) {
  TRunnerDevice d;
  d.FailReadShedules = true;
  // Set beforehand so that the check below proves a failed run clears the old result.
  QVariant result = 5;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(RunMethodAndWait(QStringLiteral("ReadShedules"), &d, {}, result));
  EXPECT_FALSE(result.isValid());
  EXPECT_LT(t.elapsed(), 20000);

  TBIOThread thread(QStringLiteral("ReadShedules"), &d, {}, false);
  // The error text is read only after the worker has ended; it is the what() of the exception.
  thread.WaitFor();
  EXPECT_FALSE(thread.Done());
  EXPECT_EQ(thread.ErrorMessage(), QStringLiteral("terminal gone"));

  d.FailReadShedules = false;
  EXPECT_TRUE(RunMethodAndWait(QStringLiteral("ReadShedules"), &d, {}, result));
  EXPECT_EQ(d.Called, QStringLiteral("ReadShedules"));
}

TEST(MethodRunner, TheWaitKeepsTheApplicationResponsive) {
  App();
  TRunnerDevice d;
  int ticks = 0;
  QTimer timer;
  // The timer belongs to this thread, so it ticks only while the wait's callback processes events.
  // Without that callback Slow would never be released.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Events are processed while the method runs; the method is let go only from here.
    if (++ticks == 3) d.Release = true;
  });
  timer.start(5);
  QVariant result;
  EXPECT_TRUE(RunMethodAndWait(QStringLiteral("Slow"), &d, {}, result, nullptr,
                               [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 31); }));
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(d.Called, QStringLiteral("Slow"));
}

TEST(MethodRunner, AsyncRunReportsOnTheWorker) {
  TRunnerDevice d;
  // Atomic because the handlers write on the worker thread while this thread polls.
  std::atomic<int> got{0};
  std::atomic<bool> named{false};
  ASSERT_TRUE(RunMethodAsync(
      QStringLiteral("GetUserFoto"), &d, {4, QString()}, [&](const QVariant &v) { got = v.toInt(); },
      [&](const QString &k, const QVariant &v) { named = k == QStringLiteral("sFoto") && v.toString() == QStringLiteral("photo-of-4"); }));
  // Waits for both handlers, so the test does not depend on which comes first.
  serverrun::WaitUntil([&] { return got.load() != 0 && named.load(); }, 20000, 2);
  EXPECT_EQ(got.load(), 8);
  EXPECT_TRUE(named.load());
  // The handlers were the worker's last use of the device and of this test's variables.
  EXPECT_FALSE(RunMethodAsync(QStringLiteral("GetUserFoto"), &d, {4}));
}

TEST(MethodRunner, ImageKinds) {
  TTempDir dir;
  // The file is closed as the lambda returns, so its bytes are written out before GetImageKind
  // opens the path.
  auto write = [&](const char *aName, const QByteArray &aBytes) {
    QFile f(dir.File(QLatin1String(aName)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aBytes);
    return dir.File(QLatin1String(aName));
  };
  EXPECT_EQ(GetImageKind(dir.File(QStringLiteral("missing"))), 3);
  EXPECT_EQ(GetImageKind(write("a.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4))), 0);
  // The length is given because the literal holds zero bytes, at which the text would otherwise
  // end.
  EXPECT_EQ(GetImageKind(write("a.bmp", QByteArray("BM\x00\x00", 4))), 1);
  EXPECT_EQ(GetImageKind(write("a.png", QByteArray("\x89PNG", 4))), 2);
  EXPECT_EQ(GetImageKind(write("a.gif", QByteArray("GIF8"))), 3);
  // One byte is only half of the BM mark, so it counts as unknown, like a missing file.
  EXPECT_EQ(GetImageKind(write("one", QByteArray("B"))), 3);
}
