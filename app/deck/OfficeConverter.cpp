#include "OfficeConverter.h"

#include <QDir>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Exceptions.h"
#include "Files.h"

extern char** environ;

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
constexpr const char* kWorkFolderPrefix = "kelvane-office-";

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The deck's file name less its extension: the name LibreOffice gives the PDF.
std::string Stem(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Failure(const std::string& deck, const std::string& why) {
    return Format("Cannot convert %s to PDF: %s", deck, why);
}

// After fork() in a program with threads only async-signal-safe calls may
// run until exec, and the watcher never execs: everything it needs is made
// before the fork.
struct Launch {
    std::vector<char*> argv;  // argv[0] is the program's path
    pid_t presenter = 0;      // this process
    int devNull = -1;
    int report = -1;          // write end of the pipe that carries exec's errno
    int fdLimit = 0;          // for closing descriptors where close_range is missing
};

// Sent to the watcher when the thread that started it ends, which happens
// only when the presenter dies: ConvertToPdf returns only after the watcher
// has ended.
constexpr int kDeathSignal = SIGTERM;
// Where the watcher keeps the report pipe's write end.
constexpr int kReportFd = 3;

void KillOwnGroup(int) { ::kill(0, SIGKILL); }

void SetAllSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
}

void SetSignalMask(bool blockAll) {
    sigset_t set;
    if (blockAll) sigfillset(&set);
    else sigemptyset(&set);
    ::sigprocmask(SIG_SETMASK, &set, nullptr);
}

void Report(int error) {
    while (::write(kReportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// The program itself: default signal handling (SIGPIPE included, which the
// presenter ignores), /dev/null for its standard files (set by the watcher).
[[noreturn]] void RunProgram(const Launch& launch) {
    SetAllSignals(SIG_DFL);
    SetSignalMask(false);
    ::execve(launch.argv[0], launch.argv.data(), environ);
    Report(errno);
    ::_exit(127);
}

// The first child: leads the process group, starts the program in it and
// passes on how it ended. LibreOffice's own helpers (soffice.bin) are in the
// group too, so when the presenter dies the death signal reaches this
// process, which kills the whole group; a death signal on the program
// itself would reach only the soffice script.
[[noreturn]] void Watch(const Launch& launch) {
    // Without a group of its own, killing "its group" would kill the presenter's.
    if (::setpgid(0, 0) != 0) ::_exit(127);
    SetSignalMask(true);
    SetAllSignals(SIG_DFL);  // SIGCHLD included, should the presenter ignore it
    struct sigaction death {};
    death.sa_handler = KillOwnGroup;
    ::sigaction(kDeathSignal, &death, nullptr);
    ::prctl(PR_SET_PDEATHSIG, kDeathSignal);
    // The presenter died before the death signal was asked for.
    if (::getppid() != launch.presenter) KillOwnGroup(0);
    for (int fd : {0, 1, 2}) ::dup2(launch.devNull, fd);
    if (launch.report != kReportFd) ::dup3(launch.report, kReportFd, O_CLOEXEC);
    // Nothing of the presenter's stays open here (its listening socket!).
    if (::close_range(kReportFd + 1, ~0U, 0) != 0)
        for (int fd = kReportFd + 1; fd < launch.fdLimit; ++fd) ::close(fd);
    const pid_t program = ::fork();
    if (program == 0) RunProgram(launch);
    if (program < 0) {
        Report(errno);
        ::_exit(127);
    }
    ::close(kReportFd);
    SetSignalMask(false);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0)
        if (errno != EINTR) ::_exit(127);
    // A program killed by a signal is said as the shell says it.
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A descriptor of at least 3, so the watcher's standard files never cover it.
int AboveStandardFiles(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Reaps the child; false (with `error`) when the wait fails.
bool Reap(pid_t pid, int& status, int& error) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    return true;
}

// Starts the watcher and through it the program; returns the watcher's
// number, which is also the group's, or -1 with `error` when the program
// could not be started.
pid_t Spawn(const std::vector<std::string>& args, int& error) {
    Launch launch;
    for (const std::string& a : args) launch.argv.push_back(const_cast<char*>(a.c_str()));
    launch.argv.push_back(nullptr);
    launch.presenter = ::getpid();
    launch.fdLimit = static_cast<int>(std::min(::sysconf(_SC_OPEN_MAX), 1L << 20));
    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const int reading = AboveStandardFiles(pipeFds[0]);
    launch.report = AboveStandardFiles(pipeFds[1]);
    launch.devNull = AboveStandardFiles(::open("/dev/null", O_RDWR | O_CLOEXEC));
    pid_t pid = -1;
    if (reading < 0 || launch.report < 0 || launch.devNull < 0) {
        error = EMFILE;
    } else {
        pid = ::fork();
        if (pid == 0) Watch(launch);
        error = errno;
    }
    for (int fd : {launch.report, launch.devNull})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        if (reading >= 0) ::close(reading);
        return -1;
    }
    // Set here too, so the group exists before this function returns.
    ::setpgid(pid, pid);
    // End of file: the program's exec succeeded (the pipe closes on exec),
    // or the watcher ended before it could start it.
    int failed = 0;
    ssize_t n = 0;
    while ((n = ::read(reading, &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    ::close(reading);
    if (n != static_cast<ssize_t>(sizeof failed)) return pid;
    error = failed;
    ::kill(-pid, SIGKILL);
    int status = 0, ignored = 0;
    Reap(pid, status, ignored);
    return -1;
}

enum class Ending { Exited, Cancelled, TimedOut, WaitFailed };

// Waits for the watcher, killing its whole group when it has ended, on
// cancel or on time-out. The group is killed before the watcher is reaped:
// until then its number, which names the group, cannot be given to another
// process. `status` gets the wait status of a watcher that exited by itself;
// `error` the errno of a failed wait, after which nothing is killed (the
// number may belong to someone else by then).
Ending Await(pid_t pid, std::chrono::milliseconds limit, const std::atomic<bool>& cancel, int& status, int& error) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Ending::WaitFailed;
        }
        const bool exited = info.si_pid == pid;
        const bool cancelled = !exited && cancel.load();
        const bool late = !exited && !cancelled && std::chrono::steady_clock::now() >= deadline;
        if (exited || cancelled || late) {
            ::kill(-pid, SIGKILL);
            if (!Reap(pid, status, error)) return Ending::WaitFailed;
            return exited ? Ending::Exited : cancelled ? Ending::Cancelled : Ending::TimedOut;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The process number in a work folder's name, or 0 when the name is not one.
pid_t WorkFolderOwner(const std::string& name) {
    constexpr std::string_view prefix = kWorkFolderPrefix;
    if (name.rfind(prefix, 0) != 0) return 0;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || dash + 7 != name.size()) return 0;
    const std::string digits = name.substr(prefix.size(), dash - prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

std::string FindOfficeProgram() {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = end > at ? dirs.substr(at, end - at) : std::string(".");
        if (candidate.back() != '/') candidate += '/';
        candidate += "soffice";
        if (IsExecutableFile(candidate)) return candidate;
        at = end + 1;
    }
    return {};
}

std::string OfficeMissingMessage(const std::string& deckPath) {
    return Format("Cannot open %s: Impress and PowerPoint decks are opened through LibreOffice, which is not "
                  "installed. The Debian package libreoffice-impress adds it.",
                  deckPath);
}

std::string OfficeWorkRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (root.back() != '/') root += '/';
    return root;
}

std::string MakeOfficeWorkFolder(const std::string& root) {
    std::string pattern = root + kWorkFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw EFCreateError(Format(SFCreateError, pattern));
    return pattern + "/";
}

void RemoveStaleOfficeWorkFolders(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = WorkFolderOwner(entry->d_name);
        struct stat st {};
        if (owner <= 0 || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || ProcessRuns(owner))
            continue;
        stale.push_back(root + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& folder : stale) QDir(QString::fromStdString(folder)).removeRecursively();
}

std::string ConvertToPdf(const std::string& deck, const std::string& workFolder, const OfficeOptions& options,
                         const std::atomic<bool>& cancel) {
    const std::string program = options.program.empty() ? FindOfficeProgram() : options.program;
    if (program.empty()) throw Exception(OfficeMissingMessage(deck));
    const std::string profile = workFolder + "profile";
    const std::string profileUrl =
        QUrl::fromLocalFile(QString::fromStdString(profile)).toString(QUrl::FullyEncoded).toStdString();
    const std::vector<std::string> args{program,     "-env:UserInstallation=" + profileUrl,
                                        "--headless", "--norestore", "--nolockcheck", "--convert-to", kOfficePdfExport,
                                        "--outdir",   workFolder,    deck};
    int error = 0;
    const pid_t pid = Spawn(args, error);
    if (pid < 0) throw Exception(Failure(deck, Format("cannot run %s (%s)", program, std::strerror(error))));
    int status = 0;
    switch (Await(pid, options.timeLimit, cancel, status, error)) {
    case Ending::Cancelled:
        return {};
    case Ending::WaitFailed:
        throw Exception(Failure(deck, Format("cannot wait for LibreOffice (%s)", std::strerror(error))));
    case Ending::TimedOut:
        throw Exception(Failure(
            deck, Format("LibreOffice took longer than %g seconds",
                         std::chrono::duration<double>(options.timeLimit).count())));
    case Ending::Exited:
        break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Exception(Failure(deck, Format("LibreOffice ended with status %d",
                                             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status))));
    // LibreOffice also ends with 0 when it could not read the deck.
    const std::string pdf = workFolder + Stem(deck) + ".pdf";
    struct stat st {};
    if (::stat(pdf.c_str(), &st) != 0 || st.st_size == 0) throw Exception(Failure(deck, "LibreOffice made no PDF of it"));
    return pdf;
}
