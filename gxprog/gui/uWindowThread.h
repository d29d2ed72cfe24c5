#pragma once
// Handing work to a window's thread: what a device raises on its connection thread or a worker
// (results, connection notices) reaches widgets only there.
#include <QObject>

#include <functional>

// Runs aWork on aWindow's thread while aWindow lives: at once when called there, else queued.
void InWindowThread(QObject *aWindow, const std::function<void()> &aWork);

// One turn of the calling thread's events (at most 20 ms of them): a fixed wait on the window's
// thread runs it between its steps, so the window keeps painting and answering.
void LetEventsRun();
