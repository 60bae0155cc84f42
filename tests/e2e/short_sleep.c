// Preloaded into the program by a scenario that would otherwise wait out one of its long intervals:
// a sleep of QEL_E2E_SLEEP_AT_LEAST_S seconds or more lasts one second instead, and its length is
// appended to QEL_E2E_SLEEP_LOG, so that the scenario still checks the interval the program asked
// for. The program's own children (the web processes) run without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int (*real_nanosleep)(const struct timespec*, struct timespec*);
static long at_least_s = -1;
static int log_fd = -1;

__attribute__((constructor)) static void short_sleep_init(void) {
  real_nanosleep = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  const char* at_least = getenv("QEL_E2E_SLEEP_AT_LEAST_S");
  const char* log = getenv("QEL_E2E_SLEEP_LOG");
  if (at_least != NULL && log != NULL) {
    at_least_s = strtol(at_least, NULL, 10);
    log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  unsetenv("LD_PRELOAD");
  unsetenv("QEL_E2E_SLEEP_AT_LEAST_S");
  unsetenv("QEL_E2E_SLEEP_LOG");
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (real_nanosleep == NULL) {
    errno = ENOSYS;
    return -1;
  }
  if (log_fd < 0 || at_least_s < 0 || request->tv_sec < at_least_s)
    return real_nanosleep(request, remaining);
  char line[32];
  int length = snprintf(line, sizeof line, "%lld\n", (long long)request->tv_sec);
  if (length > 0 && write(log_fd, line, (size_t)length) < 0) {
    // The scenario finds the line missing and says so.
  }
  const struct timespec second = {1, 0};
  if (remaining != NULL) memset(remaining, 0, sizeof *remaining);
  return real_nanosleep(&second, NULL);
}
