#include "Files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include "Exceptions.h"

std::string FileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw EFOpenError(Format(SFOpenError, path));
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw EFOpenError(Format(SFOpenError, path));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The folder part of `path` with its final "/", or "" for a bare name.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file `path` finally names when its last part is a symbolic link (a
// link to a missing file names the file it would make); empty for a loop.
std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
        const std::string link(target, static_cast<size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + link;
    }
    return {};
}

// Creates a new, unique temporary file beside `path` for writing. The
// kernel applies the umask (or the folder's default ACL) to `mode`, as for
// any new file, so the process-wide umask is never read or changed.
// The letters of a name come from the kernel, so the window's thread and the
// deck worker can make names at the same time without sharing any state.
int CreateTempBeside(const std::string& path, mode_t mode, std::string& temp) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = FolderOf(path) + "." + path.substr(FolderOf(path).size()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        temp = prefix;
        for (const unsigned char byte : random) temp += kLetters[byte % (sizeof kLetters - 1)];
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Makes a finished rename survive a power cut. The new file is in place
// whatever this gives; some file systems refuse to sync a folder.
void SyncFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes a temporary file beside `path` and renames it over `path`. An
// existing file's mode is kept; a new file gets 0644 less the umask.
// `durable`: the new file reaches the disk before the rename, and the
// rename after it.
void ReplaceFile(const std::string& path, std::string_view bytes, bool durable) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::string temp;
    const int fd = CreateTempBeside(path, exists ? st.st_mode & 0777 : 0644, temp);
    if (fd < 0) throw EFCreateError(Format(SFCreateError, path));
    const bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, bytes) &&
                    (!durable || ::fsync(fd) == 0);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EFCreateError(Format(SFCreateError, path));
    }
    if (durable) SyncFolder(path);
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view bytes) { ReplaceFile(path, bytes, false); }

bool CanReplaceFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    std::string temp;
    const int fd = CreateTempBeside(path, 0600, temp);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

void WriteFileDurable(const std::string& path, std::string_view bytes) {
    const std::string target = FollowLinks(path);
    if (target.empty()) throw EFCreateError(Format(SFCreateError, path));
    try {
        ReplaceFile(target, bytes, true);
    } catch (const EFCreateError&) {
        throw EFCreateError(Format(SFCreateError, path));
    }
}

std::string FileExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

void DeleteFileOrRaise(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw Exception(std::string(std::strerror(errno)) + ": " + path);
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
    const std::string exe = ProgramPath();
    return exe.substr(0, exe.rfind('/') + 1);
}
