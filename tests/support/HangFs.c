// A FUSE file system that mirrors a folder and, on demand, stops answering like a network
// mount whose server went away: after SIGUSR1 every call waits (and ignores interrupts)
// until SIGUSR2. Window checks mount it to see the program on a hung mount.
//   qb_hangfs [--cached-attributes] BACKING MOUNTPOINT [fuse options]   (runs in the foreground)
// With --cached-attributes the attributes of names go on answering while everything
// else hangs, as sshfs answers from its attribute cache after its server stopped.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// Absolute path of the mirrored folder, filled in once before fuse_main() and only read
// afterwards. FUSE paths begin with a slash, so plain joining is enough: "/srv/data" and "/a/b"
// give "/srv/data/a/b".
static char backing[PATH_MAX];
// Atomic because signal handlers write it while FUSE's worker threads read it.
static atomic_int hung;
// Set before fuse_main() starts any threads and not changed later, so a plain int will do.
static int cachedAttributes;

// The state is a flag, not a count: after two SIGUSR1 a single SIGUSR2 is enough to resume.
static void onHang(int signal) {
    (void)signal;
    atomic_store(&hung, 1);
}

static void onAnswer(int signal) {
    (void)signal;
    atomic_store(&hung, 0);
}

// Polling keeps the signal handlers to one atomic store each.
static void waitWhileHung(void) {
    // Ten million nanoseconds, or 10 ms, which is roughly how long a waiting call may lag behind
    // SIGUSR2. A signal can cut the sleep short, but the loop then checks the flag again, so an
    // interrupt does not release the call.
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (atomic_load(&hung))
        nanosleep(&pause, NULL);
}

// Waits first and then maps a mount path to the backing path, so whatever goes through here hangs
// on demand. snprintf returns the length without the terminator: with a PATH_MAX of 4096, 4095
// characters fit and 4096 are refused.
static int real(const char* path, char* out) {
    waitWhileHung();
    if (snprintf(out, PATH_MAX, "%s%s", backing, path) >= PATH_MAX)
        return -ENAMETOOLONG;
    return 0;
}

// The buffer is declared outside the do block because the caller goes on using it. The return
// leaves the calling function, which must therefore return 0 or a negative errno, as FUSE
// operations do.
#define REAL(path, name)                                                                                    \
    char name[PATH_MAX];                                                                                    \
    do {                                                                                                    \
        const int failed = real(path, name);                                                                \
        if (failed)                                                                                         \
            return failed;                                                                                  \
    } while (0)

static int hangGetattr(const char* path, struct stat* status, struct fuse_file_info* file) {
    (void)file;
    // Builds the path itself, since real() would wait. lstat in both branches describes a link
    // rather than its target.
    if (cachedAttributes) {
        char full[PATH_MAX];
        if (snprintf(full, PATH_MAX, "%s%s", backing, path) >= PATH_MAX)
            return -ENAMETOOLONG;
        return lstat(full, status) == 0 ? 0 : -errno;
    }
    REAL(path, full);
    return lstat(full, status) == 0 ? 0 : -errno;
}

static int hangReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                       struct fuse_file_info* file, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    REAL(path, full);
    DIR* directory = opendir(full);
    if (!directory)
        return -errno;
    struct dirent* entry;
    // Passing offset 0 to fill hands over the whole directory in one call. Only the inode and the
    // file type are known here: DT_DIR, which is 4, becomes 0040000 (S_IFDIR), with no permission
    // bits.
    while ((entry = readdir(directory)) != NULL) {
        struct stat status;
        memset(&status, 0, sizeof status);
        status.st_ino = entry->d_ino;
        status.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &status, 0, 0))
            break;
    }
    closedir(directory);
    return 0;
}

static int hangOpen(const char* path, struct fuse_file_info* file) {
    REAL(path, full);
    const int descriptor = open(full, file->flags);
    if (descriptor < 0)
        return -errno;
    // The descriptor travels in fh to read, write, fsync, truncate and release, so a file opened
    // before the hang keeps its descriptor through it.
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int hangCreate(const char* path, mode_t mode, struct fuse_file_info* file) {
    REAL(path, full);
    const int descriptor = open(full, file->flags, mode);
    if (descriptor < 0)
        return -errno;
    file->fh = (uint64_t)descriptor;
    return 0;
}

static int hangRead(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    (void)path;
    // Waits here too, because a file opened earlier comes back without passing through real().
    // pread carries its own offset, so parallel requests on one descriptor do not move each
    // other's position.
    waitWhileHung();
    const ssize_t count = pread((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int hangWrite(const char* path, const char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* file) {
    (void)path;
    waitWhileHung();
    const ssize_t count = pwrite((int)file->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int hangRelease(const char* path, struct fuse_file_info* file) {
    (void)path;
    // Does not wait, so descriptors are closed even while the mount hangs.
    close((int)file->fh);
    return 0;
}

static int hangFsync(const char* path, int dataOnly, struct fuse_file_info* file) {
    (void)path;
    waitWhileHung();
    return (dataOnly ? fdatasync((int)file->fh) : fsync((int)file->fh)) == 0 ? 0 : -errno;
}

static int hangStatfs(const char* path, struct statvfs* status) {
    REAL(path, full);
    return statvfs(full, status) == 0 ? 0 : -errno;
}

static int hangMkdir(const char* path, mode_t mode) {
    REAL(path, full);
    return mkdir(full, mode) == 0 ? 0 : -errno;
}

static int hangUnlink(const char* path) {
    REAL(path, full);
    return unlink(full) == 0 ? 0 : -errno;
}

static int hangRmdir(const char* path) {
    REAL(path, full);
    return rmdir(full) == 0 ? 0 : -errno;
}

static int hangRename(const char* from, const char* to, unsigned int flags) {
    // Flags ask for special behaviour such as not replacing the target, which plain rename()
    // cannot provide. They are refused before the wait, so this answer arrives even during a hang.
    if (flags)
        return -EINVAL;
    REAL(from, fullFrom);
    REAL(to, fullTo);
    return rename(fullFrom, fullTo) == 0 ? 0 : -errno;
}

static int hangTruncate(const char* path, off_t size, struct fuse_file_info* file) {
    // With an open handle the descriptor is used, which still works after the name has been
    // removed; the path serves only when FUSE passes no handle.
    if (file) {
        waitWhileHung();
        return ftruncate((int)file->fh, size) == 0 ? 0 : -errno;
    }
    REAL(path, full);
    return truncate(full, size) == 0 ? 0 : -errno;
}

static int hangChmod(const char* path, mode_t mode, struct fuse_file_info* file) {
    (void)file;
    REAL(path, full);
    return chmod(full, mode) == 0 ? 0 : -errno;
}

static int hangUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
    (void)file;
    REAL(path, full);
    // The times are passed on unchanged, so utimensat itself handles UTIME_NOW and UTIME_OMIT.
    // With AT_SYMLINK_NOFOLLOW a link gets the times itself, not its target.
    return utimensat(AT_FDCWD, full, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int hangAccess(const char* path, int mask) {
    REAL(path, full);
    return access(full, mask) == 0 ? 0 : -errno;
}

// Operations left out stay null, and libfuse answers those it cannot do without, such as symlink
// or readlink, with ENOSYS.
static const struct fuse_operations operations = {
    .getattr = hangGetattr,
    .readdir = hangReaddir,
    .open = hangOpen,
    .create = hangCreate,
    .read = hangRead,
    .write = hangWrite,
    .release = hangRelease,
    .fsync = hangFsync,
    .statfs = hangStatfs,
    .mkdir = hangMkdir,
    .unlink = hangUnlink,
    .rmdir = hangRmdir,
    .rename = hangRename,
    .truncate = hangTruncate,
    .chmod = hangChmod,
    .utimens = hangUtimens,
    .access = hangAccess,
};

int main(int argc, char* argv[]) {
    if (argc > 1 && strcmp(argv[1], "--cached-attributes") == 0) {
        cachedAttributes = 1;
        // Drops the option by moving the program name over it: {prog, --cached-attributes, B, M}
        // becomes {prog, B, M} with argc 3, so the code below sees one layout.
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [--cached-attributes] BACKING MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    if (!realpath(argv[1], backing)) {
        perror(argv[1]);
        return 1;
    }
    // Installed before mounting, since the default action of SIGUSR1 and SIGUSR2 would end the
    // process.
    struct sigaction hang = {0};
    hang.sa_handler = onHang;
    sigaction(SIGUSR1, &hang, NULL);
    struct sigaction answer = {0};
    answer.sa_handler = onAnswer;
    sigaction(SIGUSR2, &answer, NULL);
    // fuse_main takes the mount point and options; the backing folder is ours.
    char** fuseArgs = calloc((size_t)argc + 2, sizeof(char*));
    // The name, "-f" and the argc - 2 remaining arguments make argc entries, so argc + 2 zeroed
    // slots leave a null at the end. "-f" keeps the process in the foreground, under the process
    // id its starter knows and signals.
    int count = 0;
    fuseArgs[count++] = argv[0];
    fuseArgs[count++] = "-f";
    for (int i = 2; i < argc; ++i)
        fuseArgs[count++] = argv[i];
    const int code = fuse_main(count, fuseArgs, &operations, NULL);
    free(fuseArgs);
    return code;
}
