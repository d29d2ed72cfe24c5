// Preloaded into a program under test (LD_PRELOAD): every disk flush it completes (fsync,
// fdatasync) and every HTTP reply it begins to send (a send whose bytes begin "HTTP/") is written
// down, one line each in the order they happened, to the file GX_FLUSH_ORDER_LOG names:
//   "flushed <path of the file>" once the flush has returned,
//   "reply <status line>" before the reply's first byte is handed to the socket.
// A test then reads whether a confirmation went out only after the flush of the file that holds
// what it confirms.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gLock;

void Note(const std::string &aLine) {
  const char *log = std::getenv("GX_FLUSH_ORDER_LOG");
  if (!log || !*log) return;
  std::lock_guard<std::mutex> g(gLock);
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = aLine + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string PathOf(int aFd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", aFd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string("?");
}

template <typename T> T Real(const char *aName) { return reinterpret_cast<T>(dlsym(RTLD_NEXT, aName)); }

void NoteFlush(int aFd, int aResult) {
  if (aResult == 0) Note("flushed " + PathOf(aFd));
}

void NoteReply(const void *aBuf, size_t aLen) {
  const char *p = static_cast<const char *>(aBuf);
  if (aLen < 5 || std::memcmp(p, "HTTP/", 5) != 0) return;
  const void *end = std::memchr(p, '\r', aLen);
  Note("reply " + std::string(p, end ? size_t(static_cast<const char *>(end) - p) : aLen));
}

} // namespace

extern "C" int fdatasync(int aFd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  const int r = real(aFd);
  NoteFlush(aFd, r);
  return r;
}

extern "C" int fsync(int aFd) {
  static const auto real = Real<int (*)(int)>("fsync");
  const int r = real(aFd);
  NoteFlush(aFd, r);
  return r;
}

extern "C" ssize_t send(int aFd, const void *aBuf, size_t aLen, int aFlags) {
  static const auto real = Real<ssize_t (*)(int, const void *, size_t, int)>("send");
  NoteReply(aBuf, aLen);
  return real(aFd, aBuf, aLen, aFlags);
}
