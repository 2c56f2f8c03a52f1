// lprng-sandbox: runs an LPRng program (lpr, lpq, lprm, lpd) with a configuration of
// our own instead of the machine's: in a private mount namespace, CONFIG is bind-mounted
// over /etc/lprng/lpd.conf, so that its printcap_path (and anything else it sets)
// applies, and the machine's printing set-up is neither needed nor touched.
//
//   lprng-sandbox CONFIG PROGRAM [ARGUMENT]...
//
// Needs root (CAP_SYS_ADMIN) for the mount namespace. Exit status: PROGRAM's, or 125
// when the sandbox could not be made (the reason on standard error).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lprng-sandbox CONFIG PROGRAM [ARGUMENT]...\n");
        return 125;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(argv[1], "/etc/lprng/lpd.conf", nullptr, MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "lprng-sandbox: %s\n", std::strerror(errno));
        return 125;
    }
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "lprng-sandbox: %s: %s\n", argv[2], std::strerror(errno));
    return 125;
}
