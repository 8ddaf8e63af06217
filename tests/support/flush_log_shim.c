/* Loaded with LD_PRELOAD into tovr-cli by a test: logs every flush the program asks for, with the
 * path of what it flushes, to the file named by TOVR_FLUSH_LOG, then makes the call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Log(const char* call, int fd) {
  const char* log = getenv("TOVR_FLUSH_LOG");
  if (log == NULL) return;
  char link[64];
  char path[4096] = "";
  if (fd >= 0) {
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
  }
  char line[4200];
  const int size = snprintf(line, sizeof line, "%s %s\n", call, path);
  const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0) return;
  (void)!write(out, line, (size_t)size);
  close(out);
}

/* The next definition of `name`, copied through memcpy: ISO C has no cast from object pointers. */
#define FORWARD(name, ...)                  \
  ({                                        \
    __typeof__(&name) real;                 \
    void* symbol = dlsym(RTLD_NEXT, #name); \
    memcpy(&real, &symbol, sizeof real);    \
    real(__VA_ARGS__);                      \
  })

int fsync(int fd) {
  Log("fsync", fd);
  return FORWARD(fsync, fd);
}
int fdatasync(int fd) {
  Log("fdatasync", fd);
  return FORWARD(fdatasync, fd);
}
int syncfs(int fd) {
  Log("syncfs", fd);
  return FORWARD(syncfs, fd);
}
void sync(void) {
  Log("sync", -1);
  FORWARD(sync);
}
int sync_file_range(int fd, off_t offset, off_t bytes, unsigned int flags) {
  Log("sync_file_range", fd);
  return FORWARD(sync_file_range, fd, offset, bytes, flags);
}
