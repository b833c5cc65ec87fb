// Deck kinds, the choice of the cache folder, and LibreOffice's conversion
// as the presenter runs it (with stand-in programs where LibreOffice's own
// behaviour is not what is tested).
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "Deck.h"
#include "Exceptions.h"
#include "Files.h"
#include "OfficeConverter.h"
#include "PdfRenderer.h"
#include "TestPictures.h"
#include "TestSupport.h"

namespace {

TEST(DeckKind, ByTheFileNamesExtensionInAnyCase) {
    const struct {
        const char* path;
        DeckKind kind;
    } cases[] = {
        {"/talks/q3.pdf", DeckKind::Pdf},       {"/talks/Q3.PDF", DeckKind::Pdf},
        {"/talks/q3.odp", DeckKind::Office},    {"/talks/q3.PPTX", DeckKind::Office},
        {"/talks/q3.ppt", DeckKind::Office},    {"/talks/Slide1.jpg", DeckKind::None},
        {"/talks/q3.pdf.jpg", DeckKind::None},  {"/talks/a.pdf/Slide1.jpg", DeckKind::None},
        {"/talks/pdf", DeckKind::None},         {"/talks/q3.pptm", DeckKind::None},
        {"", DeckKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(DeckKindOf(c.path), c.kind) << c.path;
}

TEST(DeckCache, FolderNameChangesWithPathSizeAndTime) {
    const std::string key = DeckCacheKey("/talks/q3.pdf", 1000, 5);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(DeckCacheKey("/talks/q3.pdf", 1000, 5), key);
    EXPECT_NE(DeckCacheKey("/talks/q4.pdf", 1000, 5), key);
    EXPECT_NE(DeckCacheKey("/talks/q3.pdf", 1001, 5), key);
    EXPECT_NE(DeckCacheKey("/talks/q3.pdf", 1000, 6), key);

    TempDir dir;
    dir.Write("q3.pdf", "%PDF");
    const std::string folder = DeckCacheFolder("/cache/kelvane/", dir.File("q3.pdf"));
    EXPECT_EQ(folder.rfind("/cache/kelvane/", 0), 0u);
    EXPECT_EQ(folder.back(), '/');
    EXPECT_THROW(DeckCacheFolder("/cache/kelvane/", dir.File("gone.pdf")), EFOpenError);
}

// A small whole slide as our encoder writes it.
std::string SlideBytes() {
    static const std::string bytes = testpictures::EncodeJpeg(testpictures::Pattern(32, 24));
    return bytes;
}

TEST(DeckCache, CompleteOnlyWithItsMarkerAndEverySlide) {
    TempDir dir;
    const std::string folder = dir.Path() + "a/b/";
    MakeCacheFolder(folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (int n = 1; n <= 3; ++n) WriteFileBytes(DeckSlideFile(folder, n), SlideBytes());
    EXPECT_EQ(DeckSlideFile(folder, 3), folder + "Slide3.jpg");
    EXPECT_FALSE(ReadCompleteCache(folder));
    MarkCacheComplete(folder, {3, 120});
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 120}));
    ::unlink(DeckSlideFile(folder, 2).c_str());
    EXPECT_FALSE(ReadCompleteCache(folder));
    WriteFileBytes(DeckSlideFile(folder, 2), SlideBytes());
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 120}));
    ForgetCacheComplete(folder);
    EXPECT_FALSE(ReadCompleteCache(folder));
    for (const char* marker : {"", "slides=3\n", "slides=x\npages=3\n", "slides=4\npages=4\n", "slides=3\npages=2\n",
                               "slides=0\npages=0\n"}) {
        WriteFileBytes(folder + "complete", marker);
        EXPECT_FALSE(ReadCompleteCache(folder)) << marker;
    }
    RemoveCacheFolder(folder);
    EXPECT_NE(::stat(folder.c_str(), &st), 0);
    dir.Write("plain", "a file where a folder would go");
    EXPECT_THROW(MakeCacheFolder(dir.File("plain") + "/x/"), EFCreateError);
    EXPECT_THROW(MakeCacheFolder(dir.File("plain") + "/"), EFCreateError);
}

TEST(DeckCache, ASlideThatIsNotWholeMakesTheFolderRenderAgain) {
    // What a power cut or a full disk can leave of a slide that was never
    // synced, and files that were never a slide.
    const std::string whole = SlideBytes();
    std::string headless = whole;
    std::fill(headless.begin(), headless.begin() + 64, '\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"zeros of its size", std::string(whole.size(), '\0')},
        {"its first half", whole.substr(0, whole.size() / 2)},
        {"all but its last byte", whole.substr(0, whole.size() - 1)},
        {"its header only", whole.substr(0, 200)},
        {"its head zeroed", headless},
        {"text ending as a JPEG ends", std::string("not a slide\xff\xd9")},
        {"two bytes", std::string("\xff\xd9")},
    };
    TempDir dir;
    const std::string folder = dir.Path();
    for (int n = 1; n <= 3; ++n) WriteFileBytes(DeckSlideFile(folder, n), whole);
    MarkCacheComplete(folder, {3, 3});
    ASSERT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    for (const auto& c : cases) {
        WriteFileBytes(DeckSlideFile(folder, 2), c.bytes);
        EXPECT_FALSE(ReadCompleteCache(folder)) << c.what;
    }
    // A folder where a slide should be.
    ::unlink(DeckSlideFile(folder, 2).c_str());
    ASSERT_EQ(::mkdir(DeckSlideFile(folder, 2).c_str(), 0700), 0);
    EXPECT_FALSE(ReadCompleteCache(folder));
    ::rmdir(DeckSlideFile(folder, 2).c_str());
    WriteFileBytes(DeckSlideFile(folder, 2), whole);
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
}

TEST(DeckCache, NoMarkerWhenASlideCannotBeSynced) {
    TempDir dir;
    const std::string folder = dir.Path();
    WriteFileBytes(DeckSlideFile(folder, 1), SlideBytes());
    try {
        MarkCacheComplete(folder, {2, 2});
        ADD_FAILURE() << "marked complete without slide 2";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + DeckSlideFile(folder, 2));
    }
    EXPECT_FALSE(FileExists(folder + "complete"));
}

// A deck folder under `root` with `bytes` bytes of slides, last used `age` seconds ago.
std::string MakeDeckFolder(const std::string& root, const std::string& name, int age, size_t bytes = 1000) {
    const std::string folder = root + name + "/";
    MakeCacheFolder(folder);
    WriteFileBytes(folder + "Slide1.jpg", std::string(bytes, 'x'));
    const timespec used[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age, 0}};
    ::utimensat(AT_FDCWD, folder.c_str(), used, 0);
    return folder;
}

std::string Key(int n) { return DeckCacheKey("/talks/deck" + std::to_string(n) + ".pdf", 1, 1); }

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        names.insert(name.toStdString());
    return names;
}

TEST(DeckCache, PruningRemovesTheLeastRecentlyUsedBeyondTheBudget) {
    EXPECT_EQ(kDeckCacheMaxDecks, 10);
    EXPECT_EQ(kDeckCacheMaxBytes, 1LL << 30);
    // Folder i was last used i hours ago and holds bytes[i] bytes.
    const struct {
        const char* what;
        std::vector<size_t> bytes;
        DeckCacheBudget budget;
        std::set<int> inUse;
        std::set<int> kept;
    } cases[] = {
        {"within both limits", {10, 10, 10}, {3, 30}, {}, {0, 1, 2}},
        {"one deck too many", {10, 10, 10, 10}, {3, 1000}, {}, {0, 1, 2}},
        {"bytes: the oldest go first", {10, 10, 10, 10}, {10, 25}, {}, {0, 1}},
        {"bytes: a large recent one pushes out all older", {10, 100, 1, 1}, {10, 100}, {}, {0}},
        {"a folder in use stays and counts", {10, 10, 10, 10}, {2, 1000}, {3}, {0, 3}},
        {"folders in use beyond the budget", {10, 10, 10}, {1, 1000}, {1, 2}, {1, 2}},
        {"an empty cache", {}, {10, 1000}, {}, {}},
        {"the ten most recent by default", std::vector<size_t>(12, 10), {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        TempDir root;
        std::vector<std::string> folders;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            folders.push_back(MakeDeckFolder(root.Path(), Key(static_cast<int>(i)), 3600 * static_cast<int>(i), c.bytes[i]));
        // Other names in the folder (published files may share it) are never touched.
        MakeDeckFolder(root.Path(), "notes", 99999);
        MakeDeckFolder(root.Path(), Key(99).substr(1), 99999);
        root.Write(Key(98), "a file with a folder's name");
        const std::vector<std::string> removed = PruneDeckCache(
            root.Path(), [&](const std::string& folder) {
                for (int i : c.inUse)
                    if (folders[static_cast<size_t>(i)] == folder) return true;
                return false;
            },
            c.budget);
        std::set<std::string> expected{"notes", Key(99).substr(1), Key(98)};
        for (int i : c.kept) expected.insert(Key(i));
        EXPECT_EQ(Entries(root.Path()), expected) << c.what;
        EXPECT_EQ(removed.size(), c.bytes.size() - c.kept.size()) << c.what;
    }
    // A root that does not exist yet is no error.
    EXPECT_TRUE(PruneDeckCache("/nonexistent/kelvane-cache/", [](const std::string&) { return false; }).empty());
}

TEST(DeckCache, UsingAFolderMakesItTheMostRecent) {
    TempDir root;
    const std::string old = MakeDeckFolder(root.Path(), Key(1), 7200);
    MakeDeckFolder(root.Path(), Key(2), 3600);
    TouchCacheFolder(old);
    PruneDeckCache(root.Path(), [](const std::string&) { return false; }, {1, 1000000});
    EXPECT_EQ(Entries(root.Path()), std::set<std::string>{Key(1)});
}

TEST(PdfPages, FitTheBoxWithTheirAspectRatio) {
    const struct {
        double w, h;
        PictureSize box, fit;
    } cases[] = {
        {960, 540, {1920, 1080}, {1920, 1080}},  {720, 540, {1920, 1080}, {1440, 1080}},
        {595, 842, {1920, 1080}, {763, 1080}},   {100, 50, {1920, 1080}, {1920, 960}},
        {2000, 10, {1920, 1080}, {1920, 10}},    {10, 100000, {1920, 1080}, {1, 1080}},
        {960, 540, {0, 1080}, {}},               {0, 540, {1920, 1080}, {}},
    };
    for (const auto& c : cases) {
        const PictureSize fit = FitPageInBox(c.w, c.h, c.box);
        EXPECT_EQ(fit.width, c.fit.width) << c.w << "x" << c.h;
        EXPECT_EQ(fit.height, c.fit.height) << c.w << "x" << c.h;
    }
}

// A stand-in for soffice: a shell script that records its arguments.
class FakeOffice {
public:
    explicit FakeOffice(const std::string& body) {
        dir_.Write("soffice", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir_.File("args") +
                                  "'\n" + body + "\n");
        ::chmod(dir_.File("soffice").c_str(), 0755);
    }
    std::string Program() const { return dir_.File("soffice"); }
    std::string Folder() const { return dir_.Path(); }
    std::vector<std::string> Args() const {
        std::vector<std::string> lines;
        const std::string text = FileExists(dir_.File("args")) ? dir_.Read("args") : "";
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

private:
    TempDir dir_;
};

std::string ConvertWith(const FakeOffice& office, const std::string& deck, const std::string& work,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::atomic<bool> cancel{false};
    return ConvertToPdf(deck, work, {office.Program(), limit}, cancel);
}

TEST(OfficeConversion, RunsHeadlessWithAPrivateProfileAndAnArgumentVector) {
    // Quotes, spaces and a leading dash in the name reach the program as one argument.
    TempDir decks, work;
    const std::string deck = decks.File("-my 'q3' $(talk).odp");
    decks.Write("-my 'q3' $(talk).odp", "not really a deck");
    const FakeOffice office(R"sh(eval "out=\${$(($#-1))}"; cp "$0" "$out/-my 'q3' \$(talk).pdf")sh");
    const std::string pdf = ConvertWith(office, deck, work.Path());
    EXPECT_EQ(pdf, work.File("-my 'q3' $(talk).pdf"));
    EXPECT_TRUE(FileExists(pdf));
    const std::vector<std::string> args = office.Args();
    const std::vector<std::string> expected{"-env:UserInstallation=file://" + work.Path() + "profile",
                                            "--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf",
                                            "--outdir", work.Path(), deck};
    EXPECT_EQ(args, expected);
}

TEST(OfficeConversion, FailuresNameTheDeckAndTheCause) {
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"exit 3", "LibreOffice ended with status 3"},
        {"exit 0", "LibreOffice made no PDF of it"},
        {"kill -9 $$", "LibreOffice ended with status 137"},
        {"eval \"out=\\${$(($#-1))}\"; : > \"$out/q3.pdf\"", "LibreOffice made no PDF of it"},
    };
    for (const auto& c : cases) {
        TempDir decks, work;
        decks.Write("q3.pptx", "deck");
        const FakeOffice office(c.script);
        try {
            ConvertWith(office, decks.File("q3.pptx"), work.Path());
            ADD_FAILURE() << "no error for: " << c.script;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot convert " + decks.File("q3.pptx") + " to PDF: " + c.message);
        }
    }
}

// Whether a process runs; a zombie no one has reaped yet does not.
bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The process number a stand-in wrote to `path`, waiting up to 10 s for it
// (on any thread: no event loop involved).
pid_t ReadPid(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (FileExists(path)) {
            const std::string text = ReadFileBytes(path);
            if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(OfficeConversion, TheProgramAndItsHelpersGoHoweverTheConversionEnds) {
    TempDir decks;
    decks.Write("q3.odp", "deck");
    enum class Ends { TimeLimit, Cancel, ByItself };
    for (const Ends ends : {Ends::TimeLimit, Ends::Cancel, Ends::ByItself}) {
        SCOPED_TRACE(static_cast<int>(ends));
        TempDir work;
        // The helper stands for soffice.bin, which the soffice script starts.
        const std::string helper = "sleep 60 & echo $! > '" + work.File("helper") + "'; ";
        const FakeOffice office(ends == Ends::ByItself
                                    ? helper + R"sh(eval "out=\${$(($#-1))}"; cp "$0" "$out/q3.pdf")sh"
                                    : helper + "wait");
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            if (ends == Ends::Cancel && ReadPid(work.File("helper")) > 0) cancel = true;
        });
        const auto limit = ends == Ends::TimeLimit ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(60000);
        std::string result = "unset";
        std::string error;
        try {
            result = ConvertToPdf(decks.File("q3.odp"), work.Path(), {office.Program(), limit}, cancel);
        } catch (const Exception& e) {
            error = e.what();
        }
        canceller.join();
        switch (ends) {
        case Ends::TimeLimit:
            EXPECT_EQ(error, "Cannot convert " + decks.File("q3.odp") + " to PDF: LibreOffice took longer than 1.5 seconds");
            break;
        case Ends::Cancel:
            EXPECT_EQ(result, "");
            EXPECT_EQ(error, "");
            break;
        case Ends::ByItself:
            EXPECT_EQ(result, work.File("q3.pdf"));
            EXPECT_EQ(error, "");
            break;
        }
        const pid_t helperPid = ReadPid(work.File("helper"));
        ASSERT_GT(helperPid, 0);
        EXPECT_TRUE(PumpUntil([&] { return !Alive(helperPid); })) << "helper left running";
    }
}

TEST(OfficeConversion, AProgramThatCannotRunIsNamedWithTheCause) {
    TempDir decks, work, bin;
    decks.Write("q3.odp", "deck");
    bin.Write("soffice", "#!/bin/sh\nexit 0\n");
    ::chmod(bin.File("soffice").c_str(), 0644);
    const struct {
        std::string program;
        const char* cause;
    } cases[] = {
        {bin.File("missing"), "No such file or directory"},
        {bin.File("soffice"), "Permission denied"},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        try {
            ConvertToPdf(decks.File("q3.odp"), work.Path(), {c.program, std::chrono::seconds(20)}, cancel);
            ADD_FAILURE() << "no error for " << c.program;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot convert " + decks.File("q3.odp") + " to PDF: cannot run " +
                                                 c.program + " (" + c.cause + ")");
        }
    }
}

TEST(OfficeConversion, AFailedWaitIsAFailure) {
    // With SIGCHLD ignored the system reaps the child itself and waiting for
    // it fails: whether the conversion worked is then unknown.
    TempDir decks, work;
    decks.Write("q3.odp", "deck");
    const FakeOffice office(R"sh(eval "out=\${$(($#-1))}"; cp "$0" "$out/q3.pdf")sh");
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    std::string error;
    try {
        ConvertWith(office, decks.File("q3.odp"), work.Path());
    } catch (const Exception& e) {
        error = e.what();
    }
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(error, "Cannot convert " + decks.File("q3.odp") + " to PDF: cannot wait for LibreOffice (" +
                         std::strerror(ECHILD) + ")");
}

// The descriptors a process holds, by number, with what each names.
std::map<int, std::string> Descriptors(pid_t pid) {
    std::map<int, std::string> open;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink((folder + name.toStdString()).c_str(), target, sizeof target);
        open[name.toInt()] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
    return open;
}

TEST(OfficeConversion, TheProgramAndItsWatcherHoldNothingOfThePresenter) {
    // A listening socket as the server has one, and a descriptor a library
    // opened without close-on-exec.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int leaky = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);  // as the presenter does

    TempDir decks, work;
    decks.Write("q3.odp", "deck");
    // Records its signals and process group, then waits to be cancelled.
    const FakeOffice office("grep SigIgn /proc/$$/status > '" + work.File("signals") + "'; " +
                            "cut -d' ' -f5 /proc/$$/stat > '" + work.File("group.tmp") + "'; " + "echo $$ >> '" +
                            work.File("group.tmp") + "'; mv '" + work.File("group.tmp") + "' '" + work.File("group") +
                            "'; sleep 60");
    std::atomic<bool> cancel{false};
    std::map<int, std::string> watcherFds, programFds;
    std::thread looker([&] {
        if (ReadPid(work.File("group")) > 0) {
            const std::string text = ReadFileBytes(work.File("group"));
            const pid_t group = std::atoi(text.c_str());
            const pid_t program = std::atoi(text.substr(text.find('\n') + 1).c_str());
            watcherFds = Descriptors(group);
            programFds = Descriptors(program);
        }
        cancel = true;
    });
    std::string result = "unset";
    try {
        result = ConvertToPdf(decks.File("q3.odp"), work.Path(), {office.Program(), std::chrono::seconds(60)}, cancel);
    } catch (const Exception& e) {
        ADD_FAILURE() << e.what();
    }
    looker.join();
    ::sigaction(SIGPIPE, &saved, nullptr);
    ::close(leaky);
    ::close(listening);
    EXPECT_EQ(result, "");
    // The watcher: its standard files on /dev/null and nothing else.
    EXPECT_EQ(watcherFds, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    ASSERT_FALSE(programFds.empty());
    for (const auto& [fd, target] : programFds) {
        EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << fd;
        EXPECT_NE(target, "/dev/zero") << fd;
        if (fd <= 2) {
            EXPECT_EQ(target, "/dev/null") << fd;
        }
    }
    EXPECT_EQ(ReadFileBytes(work.File("signals")), "SigIgn:\t0000000000000000\n");
}

TEST(OfficeConversion, MissingLibreOfficeNamesThePackage) {
    TempDir empty, work;
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", empty.Path().c_str(), 1);
    const std::string found = FindOfficeProgram();
    std::string error;
    try {
        std::atomic<bool> cancel{false};
        ConvertToPdf("/talks/q3.pptx", work.Path(), {}, cancel);
    } catch (const Exception& e) {
        error = e.what();
    }
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(found, "");
    EXPECT_EQ(error, OfficeMissingMessage("/talks/q3.pptx"));
    EXPECT_NE(error.find("libreoffice-impress"), std::string::npos);

    const FakeOffice office("exit 0");
    ::setenv("PATH", ("/nonexistent:" + office.Folder()).c_str(), 1);
    EXPECT_EQ(FindOfficeProgram(), office.Program());
    ::setenv("PATH", saved.c_str(), 1);
}

// The number of a process that has ended and been reaped.
pid_t EndedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(OfficeConversion, WorkFoldersNameTheirProcessAndThoseOfEndedOnesGo) {
    TempDir root;
    const std::string work = MakeOfficeWorkFolder(root.Path());
    const std::string own = "kelvane-office-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(work.rfind(root.Path() + own, 0), 0u) << work;
    EXPECT_EQ(work.size(), root.Path().size() + own.size() + 7);
    EXPECT_EQ(work.back(), '/');
    struct stat st {};
    ASSERT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::mkdir((work + "profile").c_str(), 0700);

    const std::string ended = "kelvane-office-" + std::to_string(EndedProcess()) + "-";
    const std::string parent = "kelvane-office-" + std::to_string(::getppid()) + "-";
    for (const std::string& name : {ended + "a1B2c3", ended + "zzzzzz", parent + "a1B2c3", ended + "short",
                                    std::string("kelvane-office-x1-a1B2c3"), std::string("kelvane-office-a1B2c3"),
                                    std::string("other-") + ended + "a1B2c3"}) {
        ASSERT_EQ(::mkdir((root.Path() + name).c_str(), 0700), 0) << name;
        root.Write(name + "/registrymodifications.xcu", "profile");
    }
    root.Write(ended + "file01", "a file, not a folder");
    // A link is never followed into its target.
    TempDir elsewhere;
    elsewhere.Write("keep", "x");
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (root.Path() + ended + "linked").c_str()), 0);

    RemoveStaleOfficeWorkFolders(root.Path());
    const std::set<std::string> expected{work.substr(root.Path().size(), work.size() - root.Path().size() - 1),
                                         parent + "a1B2c3",
                                         ended + "short",
                                         "kelvane-office-x1-a1B2c3",
                                         "kelvane-office-a1B2c3",
                                         "other-" + ended + "a1B2c3",
                                         ended + "file01",
                                         ended + "linked"};
    EXPECT_EQ(Entries(root.Path()), expected);
    EXPECT_TRUE(FileExists(elsewhere.File("keep")));
    // A root that does not exist is no error.
    RemoveStaleOfficeWorkFolders("/nonexistent/tmp/");
}

}  // namespace
