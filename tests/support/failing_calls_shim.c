/* Preloaded into a program under test to make one socket call fail on demand:
 *   CORVANE_FAIL_SOCKET=<errno>         socket() fails with that error
 *   CORVANE_FAIL_SO_BROADCAST=<errno>   setsockopt(SOL_SOCKET, SO_BROADCAST) fails
 * Everything else goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>

typedef int (*SocketFn)(int, int, int);
typedef int (*SetSockOptFn)(int, int, int, const void*, socklen_t);

int socket(int domain, int type, int protocol) {
    const char* fail = getenv("CORVANE_FAIL_SOCKET");
    if (fail != NULL) {
        errno = atoi(fail);
        return -1;
    }
    SocketFn next = (SocketFn)dlsym(RTLD_NEXT, "socket");
    return next(domain, type, protocol);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    const char* fail = getenv("CORVANE_FAIL_SO_BROADCAST");
    if (fail != NULL && level == SOL_SOCKET && name == SO_BROADCAST) {
        errno = atoi(fail);
        return -1;
    }
    SetSockOptFn next = (SetSockOptFn)dlsym(RTLD_NEXT, "setsockopt");
    return next(fd, level, name, value, length);
}
