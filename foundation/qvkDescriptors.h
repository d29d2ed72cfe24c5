#pragma once
// The process's open-file allowance, shared by the sockets of requests under way and the open
// databases (three descriptors each: the file, its write-ahead journal, its shared index).
//
// A fixed split wastes whichever side is not full: with the databases' side sized for the most
// that may ever be open, a fleet that opens fewer leaves thousands of descriptors unused while
// new connections wait in the kernel's queue. Here sockets take what the open databases leave,
// less a reserve, and a database that is about to open waits (for a while) until the sockets
// under way leave it room: an open that fails for want of a descriptor would leave the database
// closed.
//
// Off until Setup: then nothing is counted against a limit and nothing waits.
#include <QtGlobal>

#include <functional>

class TqvkClock;

class TqvkDescriptorBudget {
public:
  // The reserves an open-file limit leaves room for, and what it then allows. With a large limit
  // the reserves are fixed (256 for the sockets, 64 for the databases); a small one (a service
  // manager's 256 or 1024) gets reserves in proportion, never less than the files the process
  // holds already: fixed reserves would take the whole of it.
  struct TFit {
    qint64 Limit = 0;
    qint64 SocketReserve = 0;
    qint64 OwnReserve = 0;
    // Connections at once while aFixedDatabases are open; databases open at once beyond those
    // (beside one connection). Either 0 or less: the limit allows nothing.
    qint64 Connections = 0;
    qint64 Databases = 0;
    bool AllowsService() const { return Connections > 0 && Databases > 0; }
  };
  static constexpr qint64 cSocketReserve = 256;
  static constexpr qint64 cOwnReserve = 64;
  // aOpen: descriptors the process holds now; aFixedDatabases: databases it keeps open throughout.
  static TFit Fit(qint64 aLimit, qint64 aOpen, qint64 aFixedDatabases);
  // The descriptors the process holds now (its open files, sockets and pipes).
  static qint64 OpenNow();
  static constexpr qint64 cPerDatabase = 3;

  // aLimit: the descriptors the process may hold (its open-file limit); aSocketReserve: what
  // sockets leave free (the process's own files and databases opening meanwhile);
  // aOwnReserve: what databases leave free (the process's own files). 0 for aLimit: off.
  static void Setup(qint64 aLimit, qint64 aSocketReserve, qint64 aOwnReserve);
  static bool Enabled();
  static qint64 Limit();

  // Whether one more socket may be taken now.
  static bool RoomForSocket();
  static void SocketTaken();
  static void SocketReleased();
  static qint64 Sockets();

  // Counts a database about to open; waits up to aWaitMs of aClock's time until the sockets leave
  // it room (false: opened without room, it may fail). Every call is matched by DatabaseClosed
  // once the database is closed again or its open failed. While it waits, aHelp (when given) is
  // called: it gives descriptors back itself where it can (true: it did, look again at once).
  static bool DatabaseOpening(const TqvkClock &aClock, int aWaitMs, const std::function<bool()> &aHelp = {});
  static void DatabaseClosed();
  static qint64 Databases();
  // How many open databases must close before one more fits (0: it fits now, or off).
  static qint64 DatabasesOverBudget();
  // How many open databases must close before aSockets more sockets fit (0: they fit, or off).
  static qint64 DatabasesOverSocketBudget(qint64 aSockets);

  // What gives descriptors back when sockets find no room: the pools of idle database
  // connections register here (an open database can close and open again later, a client
  // waiting in the backlog cannot be served without a socket). Reclaim calls every one; a
  // reclaimer is never called after RemoveReclaimer returned.
  using TReclaimer = std::function<void()>;
  static int AddReclaimer(TReclaimer aReclaimer);
  static void RemoveReclaimer(int aId);
  static void Reclaim();
};
