// Definitions in the executable come before the C library's, so these are
// what the library's saves call; each finds the C library's own with
// dlsym(RTLD_NEXT).  Nothing here allocates or throws on the way through.

#include "SaveInterposer.h"

#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace VARN::testing::interposed {

// Wraps open, open64, write, fsync and rename, steered by one shared Hooks object that tells them
// what to refuse, record or stop at and collects what they saw. Both opens go through modeArgument
// and then interposedOpen. fsync and rename consult stopIfAsked before forwarding, so a process
// stopped there has not yet performed that step.
Hooks& hooks() {
    static Hooks instance;
    return instance;
}

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isRegular(int fd) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void stopIfAsked(Stop here) {
    Hooks& h = hooks();
    if (h.stop != here) return;
    char byte = 's';
    (void)!::write(h.signalFd, &byte, 1);
    // pause returns once a signal handler has run, so the loop goes back to waiting.
    for (;;) ::pause();
}

using OpenFunction = int (*)(const char*, int, ...);

int interposedOpen(OpenFunction real, const char* path, int flags, mode_t mode) {
    Hooks& h = hooks();
#ifdef O_TMPFILE
    // O_TMPFILE includes the O_DIRECTORY bit, so a plain nonzero test would also match an ordinary
    // directory open.
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
#else
    const bool unnamed = false;
#endif
    if (unnamed) ++h.unnamedOpens;
    if (unnamed && h.refuseUnnamed) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Records the mode as requested, before the umask applies and whether or not the open
    // succeeds.
    if (h.recording && (unnamed || (flags & O_CREAT) != 0)) h.createdModes.push_back(mode);
    return real(path, flags, mode);
}

mode_t modeArgument(int flags, va_list arguments) {
#ifdef O_TMPFILE
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
#else
    const bool unnamed = false;
#endif
    // Reading an argument the caller did not pass is undefined, so va_arg runs only for flags that
    // require a mode.
    return (flags & O_CREAT) != 0 || unnamed ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

}  // namespace VARN::testing::interposed

using namespace VARN::testing::interposed;

extern "C" {

int open(const char* path, int flags, ...) {
    static const OpenFunction real = next<OpenFunction>("open");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return interposedOpen(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const OpenFunction real = next<OpenFunction>("open64");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return interposedOpen(real, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    Hooks& h = hooks();
    // Runs before the data goes out, so the first write's own bytes are not in the recorded size.
    if (h.recording && !h.firstWrite && fd != h.signalFd && isRegular(fd)) {
        struct stat info;
        if (::fstat(fd, &info) == 0) h.firstWrite = info;
    }
    return real(fd, data, size);
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    // An fsync of a directory goes straight through.
    if (isRegular(fd)) stopIfAsked(Stop::AtFsync);
    return real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    stopIfAsked(Stop::AtRename);
    // Noted before the call, so a rename that fails is listed too.
    if (hooks().recording) hooks().renamedTo.push_back(to);
    return real(from, to);
}

}  // extern "C"
