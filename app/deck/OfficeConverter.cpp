#include "OfficeConverter.h"

#include <QUrl>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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

// The child gets /dev/null for its standard files, a process group of its
// own (so its helpers can be killed with it) and default signal handling.
pid_t Spawn(const std::vector<std::string>& args, int& error) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    error = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return error == 0 ? pid : -1;
}

enum class Ending { Exited, Cancelled, TimedOut };

// Waits for the child, killing its whole group on cancel or time-out;
// `status` gets the wait status of a child that exited by itself.
Ending Await(pid_t pid, std::chrono::milliseconds limit, const std::atomic<bool>& cancel, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            // Helpers the program left behind go with it.
            ::kill(-pid, SIGKILL);
            return Ending::Exited;
        }
        const bool cancelled = cancel.load();
        if (cancelled || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return cancelled ? Ending::Cancelled : Ending::TimedOut;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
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

std::string ConvertToPdf(const std::string& deck, const std::string& workFolder, const OfficeOptions& options,
                         const std::atomic<bool>& cancel) {
    const std::string program = options.program.empty() ? FindOfficeProgram() : options.program;
    if (program.empty()) throw Exception(OfficeMissingMessage(deck));
    const std::string profile = workFolder + "profile";
    const std::string profileUrl =
        QUrl::fromLocalFile(QString::fromStdString(profile)).toString(QUrl::FullyEncoded).toStdString();
    const std::vector<std::string> args{program,     "-env:UserInstallation=" + profileUrl,
                                        "--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf",
                                        "--outdir",   workFolder,    deck};
    int error = 0;
    const pid_t pid = Spawn(args, error);
    if (pid < 0) throw Exception(Failure(deck, Format("cannot run %s (%s)", program, std::strerror(error))));
    int status = 0;
    switch (Await(pid, options.timeLimit, cancel, status)) {
    case Ending::Cancelled:
        return {};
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
