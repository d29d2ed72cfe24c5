// Preloaded into a program under test (LD_PRELOAD), makes every thread it starts fail as a task
// limit makes it fail (EAGAIN, as under a service manager's TasksMax) while the file named by
// GX_FAIL_THREADS exists. The test creates and removes the file while the program runs.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t *aThread, const pthread_attr_t *aAttr, void *(*aRun)(void *), void *aArg) {
  using TCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const TCreate real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  const char *switchFile = std::getenv("GX_FAIL_THREADS");
  if (switchFile && *switchFile && ::access(switchFile, F_OK) == 0) return EAGAIN;
  return real ? real(aThread, aAttr, aRun, aArg) : EAGAIN;
}
