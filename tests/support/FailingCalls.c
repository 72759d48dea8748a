// SPDX-License-Identifier: MIT
// A library for LD_PRELOAD that makes one call of a program into the system fail, for tests that
// run the program as a user does. BDTEST_FAIL_CALLS lists the calls that count, separated by
// commas (of fsync, fdatasync, pwrite, pwritev, ftruncate, unlink); BDTEST_FAIL_AT says which of
// them fails (1: the first); BDTEST_FAIL_ERRNO gives its error number (default EIO). The call
// that fails is written down in the file BDTEST_FAIL_LOG, so that a test knows it came. With
// BDTEST_FAIL_KILL=1 the program does not see the call fail but is killed (SIGKILL) before it is
// made: a program that dies there, with everything it wrote until then in the file system.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long gCounted;

// True (with errno set) when this call of Name is the one to fail.
static int Fails(const char* Name) {
  const char* calls = getenv("BDTEST_FAIL_CALLS");
  const char* at = getenv("BDTEST_FAIL_AT");
  if (calls == NULL || at == NULL) return 0;
  const size_t length = strlen(Name);
  int listed = 0;
  for (const char* p = calls; !listed && (p = strstr(p, Name)) != NULL; p += length)
    listed = (p == calls || p[-1] == ',') && (p[length] == ',' || p[length] == '\0');
  if (!listed || __atomic_add_fetch(&gCounted, 1, __ATOMIC_SEQ_CST) != atol(at)) return 0;
  const char* log = getenv("BDTEST_FAIL_LOG");
  FILE* f = log != NULL ? fopen(log, "a") : NULL;
  if (f != NULL) {
    fprintf(f, "%s\n", Name);
    fclose(f);
  }
  if (getenv("BDTEST_FAIL_KILL") != NULL) raise(SIGKILL);
  const char* error = getenv("BDTEST_FAIL_ERRNO");
  errno = error != NULL ? atoi(error) : EIO;
  return 1;
}

// The call as the system (or the next library in line) makes it.
#define NEXT(Name) ((__typeof__(&Name))dlsym(RTLD_NEXT, #Name))

int fsync(int Fd) { return Fails("fsync") ? -1 : NEXT(fsync)(Fd); }

int fdatasync(int Fd) { return Fails("fdatasync") ? -1 : NEXT(fdatasync)(Fd); }

ssize_t pwrite(int Fd, const void* Buffer, size_t Count, off_t Offset) {
  return Fails("pwrite") ? -1 : NEXT(pwrite)(Fd, Buffer, Count, Offset);
}

ssize_t pwrite64(int Fd, const void* Buffer, size_t Count, off64_t Offset) {
  return Fails("pwrite") ? -1 : NEXT(pwrite64)(Fd, Buffer, Count, Offset);
}

ssize_t pwritev(int Fd, const struct iovec* Pieces, int Count, off_t Offset) {
  return Fails("pwritev") ? -1 : NEXT(pwritev)(Fd, Pieces, Count, Offset);
}

ssize_t pwritev64(int Fd, const struct iovec* Pieces, int Count, off64_t Offset) {
  return Fails("pwritev") ? -1 : NEXT(pwritev64)(Fd, Pieces, Count, Offset);
}

int ftruncate(int Fd, off_t Length) {
  return Fails("ftruncate") ? -1 : NEXT(ftruncate)(Fd, Length);
}

int ftruncate64(int Fd, off64_t Length) {
  return Fails("ftruncate") ? -1 : NEXT(ftruncate64)(Fd, Length);
}

int unlink(const char* Path) { return Fails("unlink") ? -1 : NEXT(unlink)(Path); }
