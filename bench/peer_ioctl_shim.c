/* Preloaded into the peer program by bench/peer-compare, and nowhere else.
 * A pseudo-terminal has no modem lines: the kernel answers the modem-line
 * ioctls with ENOTTY, and the peer closes a port at once when they fail.
 * Where the kernel says ENOTTY, this answers them as a port whose far end
 * holds CTS, DSR and DCD up would, remembering RTS and DTR per process. Every
 * other call, and every call the kernel takes, goes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int lines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    const int rc = real(fd, request, arg);
    if (rc == 0 || errno != ENOTTY || !arg) return rc;
    int *bits = (int *)arg;
    switch (request) {
    case TIOCMGET: *bits = lines; return 0;
    case TIOCMSET: lines = (lines & ~(TIOCM_RTS | TIOCM_DTR)) | (*bits & (TIOCM_RTS | TIOCM_DTR)); return 0;
    case TIOCMBIS: lines |= *bits & (TIOCM_RTS | TIOCM_DTR); return 0;
    case TIOCMBIC: lines &= ~(*bits & (TIOCM_RTS | TIOCM_DTR)); return 0;
    default: return rc;
    }
}
