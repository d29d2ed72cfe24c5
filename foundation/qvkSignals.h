#pragma once
// SIGINT and SIGTERM turned into a call on the application's thread (through a socket pair the
// signal handler writes one byte to), so a program ends as its own close does. SIGPIPE is ignored.
#include <functional>

class QObject;

// aAction runs on aContext's thread at each of the two signals. Once per process.
void qvkOnTerminateSignals(QObject *aContext, std::function<void()> aAction);
