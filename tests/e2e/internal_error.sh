#!/usr/bin/env bash
# An internal error in the middle of a run (memory runs out: every allocation fails from the
# program's first sleep on): one line "kelvor: internal error: ..." on standard error, status 2,
# and the serial device back as it was found, settings and lock, for whoever uses it next.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# The failing allocator is put in front of the C library; a sanitizer's runtime must come first
# and replaces the allocator itself, so such a build cannot take part.
# Reads all of ldd's output: with grep -q, ldd could be killed by a closed pipe and, under
# pipefail, the test would take a sanitizer build for a plain one.
if ldd "$kelvor" | grep 'libasan\|libtsan' > /dev/null; then
  echo "skipped: the program is built with a sanitizer"
  exit 0
fi
compiler=${CC:-cc}
command -v "$compiler" > /dev/null || compiler=gcc
command -v "$compiler" > /dev/null || { echo "skipped: no C compiler"; exit 0; }

cat > "$work/no_memory.c" << 'SOURCE'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <time.h>

extern void* __libc_malloc(size_t size);
static int failing;

void* malloc(size_t size) {
  if (failing) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  static int (*real)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  if (!real) real = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))dlsym(RTLD_NEXT, "ppoll");
  int result = real(fds, count, timeout, mask);
  failing = 1;
  return result;
}
SOURCE
"$compiler" -shared -fPIC -O1 -o "$work/no_memory.so" "$work/no_memory.c" -ldl

pty_pair line
before="$(stty -g -F "$work/line-a")"
mkdir -p "$work/recv"
# -q: standard error is to hold the internal error's line alone, not the file's start line too.
failing_side() {
  cd "$work/recv"
  # LD_PRELOAD splits at blanks, which the scratch path holds: the library is named alone and
  # found on the library path, which takes a directory whole.
  LD_LIBRARY_PATH="$work" LD_PRELOAD=no_memory.so KELVOR_COM1="$work/line-a" "$kelvor" -q /R /C FOO \
    > "$work/recv.console" 2> "$work/recv.err" &
  echo $! > "$work/recv.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/recv.status"
}
in_group failing_side
wait_for_file "$work/recv.pid" 10

# A reply longer than a short string's inline room needs memory.
sleep 1
printf 'a reply far too long to be any control code at all' > "$work/line-b"

expect_status recv 2 30
grep -qx 'kelvor: internal error: std::bad_alloc' "$work/recv.err" ||
  fail "no internal-error line on standard error"
[[ $(wc -l < "$work/recv.err") -eq 1 ]] || fail "standard error holds more than the one line"
[[ "$(stty -g -F "$work/line-a")" == "$before" ]] || fail "the device was left with other settings"
flock -n "$work/line-a" true || fail "the device is still locked"
