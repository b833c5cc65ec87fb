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
#include "DeckJob.h"
#include "DeckNotes.h"
#include "Exceptions.h"
#include "Files.h"
#include "HandMadePdf.h"
#include "OfficeConverter.h"
#include "OfficeLikePdf.h"
#include "PdfRenderer.h"
#include "NotesPrinting.h"
#include "SlideNotes.h"
#include "TestPdfs.h"
#include "TestPictures.h"
#include "TestSupport.h"

namespace {

using testpictures::Near;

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
                                            "--headless",
                                            "--norestore",
                                            "--nolockcheck",
                                            "--convert-to",
                                            R"(pdf:impress_pdf_Export:{"ExportNotesPages":{"type":"boolean","value":"true"}})",
                                            "--outdir",
                                            work.Path(),
                                            deck};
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

TEST(DeckCache, TheNotesAndTheKeptConversionMustBeAsTheMarkerNamesThem) {
    TempDir dir;
    const std::string folder = dir.Path();
    for (int n = 1; n <= 2; ++n) WriteFileBytes(DeckSlideFile(folder, n), SlideBytes());
    const std::string notes = "--- 1\nOne\n";
    const std::string pdf = handpdf::ManyPages(4);
    const auto restore = [&] {
        WriteFileBytes(folder + "notes.txt", notes);
        WriteFileBytes(folder + "deck.pdf", pdf);
    };
    restore();
    MarkCacheComplete(folder, {2, 2});
    EXPECT_EQ(ReadFileBytes(folder + "complete"),
              "slides=2\npages=2\nnotes=" + std::to_string(notes.size()) + "\npdf=" + std::to_string(pdf.size()) + "\n");
    ASSERT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2}));
    std::string unended = pdf;
    unended.replace(unended.rfind("%%EOF"), 5, "%%EOX");
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"notes cut short", [&] { WriteFileBytes(folder + "notes.txt", notes.substr(0, 5)); }},
        {"notes grown", [&] { WriteFileBytes(folder + "notes.txt", notes + "more\n"); }},
        {"notes gone", [&] { ::unlink((folder + "notes.txt").c_str()); }},
        {"conversion cut short", [&] { WriteFileBytes(folder + "deck.pdf", pdf.substr(0, pdf.size() / 2)); }},
        {"conversion gone", [&] { ::unlink((folder + "deck.pdf").c_str()); }},
        {"conversion zeroed", [&] { WriteFileBytes(folder + "deck.pdf", std::string(pdf.size(), '\0')); }},
        {"conversion without its end", [&] { WriteFileBytes(folder + "deck.pdf", unended); }},
        {"conversion a folder", [&] {
             ::unlink((folder + "deck.pdf").c_str());
             ::mkdir((folder + "deck.pdf").c_str(), 0700);
         }},
    };
    for (const auto& c : cases) {
        c.spoil();
        EXPECT_FALSE(ReadCompleteCache(folder)) << c.what;
        ::rmdir((folder + "deck.pdf").c_str());
        restore();
        EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2})) << c.what;
    }

    // A rendering that kept neither.
    ::unlink((folder + "notes.txt").c_str());
    ::unlink((folder + "deck.pdf").c_str());
    MarkCacheComplete(folder, {2, 2});
    EXPECT_EQ(ReadFileBytes(folder + "complete"), "slides=2\npages=2\nnotes=0\npdf=0\n");
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2}));
    // A marker written before notes and conversions were kept: rendered again.
    for (const char* marker : {"slides=2\npages=2\n", "slides=2\npages=2\nnotes=0\n", "slides=2\npages=2\npdf=0\n",
                               "slides=2\npages=2\nnotes=-1\npdf=0\n", "slides=2\npages=2\nnotes=x\npdf=0\n",
                               "slides=2\npages=2\nnotes=0\npdf=99999999999999999999\n"}) {
        WriteFileBytes(folder + "complete", marker);
        EXPECT_FALSE(ReadCompleteCache(folder)) << marker;
    }
}

TEST(DeckCache, OnlyPlainFilesCountAsNotesOrConversion) {
    TempDir dir;
    const std::string folder = dir.Path();
    WriteFileBytes(DeckSlideFile(folder, 1), SlideBytes());
    // A link to nothing where the notes would be, a folder where the conversion would be.
    ASSERT_EQ(::symlink((folder + "nowhere").c_str(), (folder + "notes.txt").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "deck.pdf").c_str(), 0700), 0);
    MarkCacheComplete(folder, {1, 1});
    EXPECT_EQ(ReadFileBytes(folder + "complete"), "slides=1\npages=1\nnotes=0\npdf=0\n");
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{1, 1}));
}

TEST(DeckCache, ASlideWhoseHeaderIsLongIsWholeToo) {
    // Another encoder's slide: a 6000-byte application segment before the frame.
    const std::string slide = SlideBytes();
    const std::string segment = "\xFF\xEF" + std::string{static_cast<char>(6002 >> 8), static_cast<char>(6002 & 0xFF)} +
                                std::string(6000, 'k');
    TempDir dir;
    WriteFileBytes(DeckSlideFile(dir.Path(), 1), slide.substr(0, 2) + segment + slide.substr(2));
    MarkCacheComplete(dir.Path(), {1, 1});
    EXPECT_EQ(ReadCompleteCache(dir.Path()), (DeckCacheInfo{1, 1}));
}

TEST(DeckCache, PruningCountsTheKeptConversion) {
    TempDir root;
    MakeDeckFolder(root.Path(), Key(1), 0, 100);
    const std::string older = MakeDeckFolder(root.Path(), Key(2), 3600, 100);
    WriteFileBytes(older + "deck.pdf", std::string(1000, 'p'));
    const timespec used[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, older.c_str(), used, 0);
    PruneDeckCache(root.Path(), [](const std::string&) { return false; }, {10, 1000});
    EXPECT_EQ(Entries(root.Path()), std::set<std::string>{Key(1)});
}

TEST(DeckCache, ThePdfASeriesWasRenderedFrom) {
    TempDir talks, cache;
    talks.Write("q3.pdf", "%PDF");
    talks.Write("q3.odp", "deck");
    const std::string folder = cache.Path();
    EXPECT_EQ(DeckPdfOf(folder, talks.File("q3.pdf")), talks.File("q3.pdf"));
    EXPECT_EQ(DeckPdfOf(folder, talks.File("gone.pdf")), "");
    EXPECT_EQ(DeckPdfOf(folder, talks.File("q3.odp")), "");  // not kept (yet)
    cache.Write("deck.pdf", "%PDF");
    EXPECT_EQ(DeckPdfOf(folder, talks.File("q3.odp")), folder + "deck.pdf");
    EXPECT_EQ(DeckPdfOf(folder.substr(0, folder.size() - 1), talks.File("q3.odp")), folder + "deck.pdf");
    EXPECT_EQ(DeckPdfOf(folder, ""), "");
    EXPECT_EQ(DeckPdfOf(folder, talks.File("Slide1.jpg")), "");
}

TEST(PdfPages, DrawnAsAnImageAtTheirSizeInTheBox) {
    TempDir dir;
    testpdfs::WritePdf(dir.File("a.pdf"),
                       {{{400, 300}, [](QPainter& p, QSizeF s) {
                             p.fillRect(QRectF(0, 0, s.width() / 2, s.height()), QColor(220, 30, 30));
                             p.fillRect(QRectF(s.width() / 2, 0, s.width() / 2, s.height()), QColor(30, 60, 220));
                         }},
                        {{595, 842}, [](QPainter& p, QSizeF s) { p.fillRect(QRectF(QPointF(), s), Qt::darkGreen); }}});
    const PdfRenderer document(dir.File("a.pdf"));
    for (const PictureSize box : {PictureSize{2560, 1440}, PictureSize{1280, 720}, PictureSize{100, 100}}) {
        const QImage image = document.RenderImage(0, box);
        const PictureSize size = document.PageSize(0, box);
        EXPECT_EQ(image.size(), QSize(size.width, size.height)) << box.width;
        EXPECT_TRUE(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGB888);
        EXPECT_TRUE(Near(image.pixelColor(size.width / 4, size.height / 2), QColor(220, 30, 30))) << box.width;
        EXPECT_TRUE(Near(image.pixelColor(size.width * 3 / 4, size.height / 2), QColor(30, 60, 220))) << box.width;
    }
    const QImage portrait = document.RenderImage(1, {2560, 1440});
    EXPECT_EQ(portrait.size(), QSize(1018, 1440));
    EXPECT_TRUE(Near(portrait.pixelColor(509, 720), QColor(Qt::darkGreen)));
    EXPECT_THROW(document.RenderImage(2, {2560, 1440}), Exception);
    EXPECT_THROW(document.RenderImage(0, {0, 1440}), Exception);
}

PageWord Word(const char* text, double x, double y, double width, double height, bool spaceAfter = true) {
    return {text, x, y, width, height, spaceAfter};
}

TEST(NotesPages, TheWordsOfTheSlidesPictureAreLeftOut) {
    const PageWords slide{800, 450, {Word("Quarterly", 60, 60, 74, 23), Word("figures", 140, 60, 54, 23, false)}};
    // The slide's picture at half size, 100 points across and 50 down.
    const std::vector<PageWord> picture{Word("Quarterly", 130, 80, 37, 11.5), Word("figures", 170, 80, 27, 11.5, false)};
    const std::vector<PageWord> notes{Word("Say", 60, 400, 30, 20),          Word("the", 95, 400, 25, 20),
                                      Word("figures", 125, 400, 50, 20),     Word("slowly.", 180, 400, 50, 20, false),
                                      Word("Next", 60, 422, 40, 20, false),  Word("Later", 60, 470, 40, 20, false)};
    const std::string said = "Say the figures slowly.\nNext\n\nLater";
    const auto page = [](std::vector<std::vector<PageWord>> parts) {
        PageWords words{595, 842, {}};
        for (const auto& part : parts) words.words.insert(words.words.end(), part.begin(), part.end());
        return words;
    };
    // Notes that name a word of the slide small, among other words.
    const std::vector<PageWord> smallMention{Word("see", 60, 500, 20, 11.5), Word("Quarterly", 85, 500, 37, 11.5),
                                             Word("in", 125, 500, 10, 11.5), Word("the", 140, 500, 15, 11.5),
                                             Word("report", 160, 500, 30, 11.5, false)};
    const struct {
        const char* what;
        PageWords slide, notesPage;
        std::string text;
    } cases[] = {
        {"picture and notes", slide, page({picture, notes}), said},
        {"notes before the picture in reading order", slide, page({notes, picture}), said},
        {"no picture", slide, page({notes}), said},
        {"the picture only", slide, page({picture}), ""},
        {"a slide without words", {800, 450, {}}, page({picture, notes}), "Quarterly figures\n\n" + said},
        {"a small mention of a slide word is no picture", slide, page({smallMention}), "see Quarterly in the report"},
        {"an empty page", slide, page({}), ""},
        {"words that touch join, a gap without a space mark is a space", {800, 450, {}},
         page({{Word("日本", 60, 400, 20, 20, false), Word("語", 80, 400, 10, 20, false), Word("✓", 100, 400, 10, 20, false)}}),
         "日本語 ✓"},
        {"a word late in the reading order stays on its line", {800, 450, {}},
         page({{Word("A", 60, 400, 10, 20, false), Word("next", 60, 425, 30, 20, false),
                Word("✓", 75, 399.5, 10, 21, false)}}),
         "A ✓\nnext"},
    };
    for (const auto& c : cases) EXPECT_EQ(NotesPageText(c.slide, c.notesPage), c.text) << c.what;
}

TEST(PdfAnnotations, TextAnnotationsBecomeTheNotesOfTheirPage) {
    TempDir dir;
    const std::vector<handpdf::Page> pages = {
        {64, 48, {{"Text", 10, 10, "Grüße – 日本語 ✓"}}},
        {64, 48, {}},
        // Read top to bottom (PDF's y grows upwards); drawn and empty ones left out.
        {64, 48, {{"Text", 5, 2, "Lower"}, {"FreeText", 5, 40, "On the slide"}, {"Text", 5, 30, "Upper"},
                  {"Text", 30, 20, ""}, {"Text", 5, 18, "\r\nA\r\nB\rC\r\n"}}},
        {64, 48, {{"FreeText", 5, 10, "Drawn only"}, {"Square", 5, 10, "A shape's comment"}}},
    };
    WriteFileBytes(dir.File("notes.pdf"), handpdf::Pdf(pages));
    SlideNotes expected;
    expected.Set(1, "Grüße – 日本語 ✓");
    expected.Set(3, "Upper\n\nA\nB\nC\n\nLower");
    EXPECT_EQ(PdfAnnotationNotes(dir.File("notes.pdf"), 4), expected);
    EXPECT_EQ(PdfAnnotationNotes(dir.File("notes.pdf"), 99), expected);
    SlideNotes first;
    first.Set(1, "Grüße – 日本語 ✓");
    EXPECT_EQ(PdfAnnotationNotes(dir.File("notes.pdf"), 1), first);
    dir.Write("junk.pdf", "not a PDF");
    EXPECT_TRUE(PdfAnnotationNotes(dir.File("junk.pdf"), 4).Empty());
    EXPECT_TRUE(PdfAnnotationNotes(dir.File("missing.pdf"), 4).Empty());
}

// What a rendering job told, in order.
struct JobEvents final : DeckJobEvents {
    std::string folder;
    std::vector<std::string> told;
    void Converting() override { told.push_back("converting"); }
    void Counted(int pages, int slides) override {
        told.push_back("counted " + std::to_string(pages) + " " + std::to_string(slides));
    }
    void Written(int slide) override { told.push_back("written " + std::to_string(slide)); }
    void NotesWritten() override {
        told.push_back("notes");
        EXPECT_TRUE(FileExists(folder + "notes.txt"));
    }
};

DeckJobResult RunJob(const DeckJobRequest& request, JobEvents& events) {
    std::atomic<bool> cancel{false};
    events.folder = request.folder;
    return RunDeckJob(request, cancel, events);
}

TEST(DeckJob, APdfsAnnotationsAreWrittenAsNotesRightAfterSlideOne) {
    TempDir talks, cache;
    const std::string deck = talks.File("talk.pdf");
    WriteFileBytes(deck, handpdf::Pdf({{64, 48, {{"Text", 5, 5, "First"}}}, {}, {64, 48, {{"Text", 5, 5, "Third"}}}}));
    const std::string folder = cache.Path() + "deck/";
    JobEvents events;
    const DeckJobResult result = RunJob({deck, DeckKind::Pdf, folder, {64, 48}, 90, {}}, events);
    EXPECT_EQ(result.end, DeckJobEnd::Complete) << result.message;
    EXPECT_EQ(events.told, (std::vector<std::string>{"counted 3 3", "written 1", "notes", "written 2", "written 3"}));
    SlideNotes expected;
    expected.Set(1, "First");
    expected.Set(3, "Third");
    EXPECT_EQ(ReadFileBytes(folder + "notes.txt"), FormatNotesText(expected));
    EXPECT_EQ(LoadSlideNotes(folder, deck), expected);
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    EXPECT_EQ(DeckPdfOf(folder, deck), deck);
    EXPECT_FALSE(FileExists(folder + "deck.pdf"));

    // Rendered again without annotations (and with a stray conversion): no notes are left.
    WriteFileBytes(deck, handpdf::ManyPages(2));
    WriteFileBytes(folder + "deck.pdf", handpdf::ManyPages(1));
    JobEvents again;
    EXPECT_EQ(RunJob({deck, DeckKind::Pdf, folder, {64, 48}, 90, {}}, again).end, DeckJobEnd::Complete);
    EXPECT_EQ(again.told, (std::vector<std::string>{"counted 2 2", "written 1", "written 2"}));
    EXPECT_FALSE(FileExists(folder + "notes.txt"));
    EXPECT_FALSE(FileExists(folder + "deck.pdf"));
    EXPECT_TRUE(LoadSlideNotes(folder, deck).Empty());
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2}));
}

TEST(DeckJob, PagesPastTheLimitAreNotRendered) {
    EXPECT_EQ(DeckJobRequest().maxSlides, kMaxDeckSlides);
    TempDir talks, cache;
    WriteFileBytes(talks.File("five.pdf"), handpdf::ManyPages(5));
    DeckJobRequest request{talks.File("five.pdf"), DeckKind::Pdf, cache.Path(), {64, 48}, 90, {}};
    request.maxSlides = 3;
    JobEvents events;
    const DeckJobResult result = RunJob(request, events);
    EXPECT_EQ(result.end, DeckJobEnd::Complete) << result.message;
    EXPECT_EQ(result.info, (DeckCacheInfo{3, 5}));
    EXPECT_EQ(events.told, (std::vector<std::string>{"counted 5 3", "written 1", "written 2", "written 3"}));
    EXPECT_TRUE(FileExists(DeckSlideFile(cache.Path(), 3)));
    EXPECT_FALSE(FileExists(DeckSlideFile(cache.Path(), 4)));
    EXPECT_EQ(ReadCompleteCache(cache.Path()), (DeckCacheInfo{3, 5}));
}

TEST(DeckJob, AnOfficeDecksNotesPagesGiveItsNotesAndItsConversionIsKept) {
    TempDir talks, cache, made;
    officepdf::Write(made.File("made.pdf"), {{QColor(224, 32, 32), "Quarterly figures", {"Say the figures slowly.", "Then pause."}},
                                             {QColor(32, 64, 224), "No notes here", {}},
                                             {QColor(32, 160, 64), "Outlook", {"Grüße – café ✓", "", "--- 2 stays text"}}});
    const std::string converted = ReadFileBytes(made.File("made.pdf"));
    const FakeOffice office(R"sh(eval "out=\${$(($#-1))}"; cp ')sh" + made.File("made.pdf") + R"sh(' "$out/q3.pdf")sh");
    talks.Write("q3.odp", "deck");
    const std::string folder = cache.Path();
    JobEvents events;
    const DeckJobResult result = RunJob(
        {talks.File("q3.odp"), DeckKind::Office, folder, {794, 447}, 90, {office.Program(), std::chrono::seconds(20)}},
        events);
    ASSERT_EQ(result.end, DeckJobEnd::Complete) << result.message;
    EXPECT_EQ(office.Args()[5], kOfficePdfExport);
    EXPECT_EQ(events.told,
              (std::vector<std::string>{"converting", "counted 3 3", "written 1", "notes", "written 2", "written 3"}));
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 4)));
    SlideNotes expected;
    expected.Set(1, "Say the figures slowly.\nThen pause.");
    expected.Set(3, "Grüße – café ✓\n\n--- 2 stays text");
    EXPECT_EQ(LoadSlideNotes(folder, talks.File("q3.odp")), expected);
    // The conversion is kept whole, notes pages and all, and drawn from again.
    EXPECT_EQ(DeckPdfOf(folder, talks.File("q3.odp")), folder + "deck.pdf");
    EXPECT_EQ(ReadFileBytes(folder + "deck.pdf"), converted);
    const PdfRenderer kept(DeckPdfOf(folder, talks.File("q3.odp")));
    EXPECT_TRUE(Near(kept.RenderImage(1, {1600, 900}).pixelColor(800, 600), QColor(32, 64, 224)));
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    const std::string marker = ReadFileBytes(folder + "complete");
    EXPECT_NE(marker.find("\npdf=" + std::to_string(converted.size()) + "\n"), std::string::npos) << marker;
}

TEST(DeckJob, AConversionWithoutNotesPagesIsAllSlides) {
    const QSizeF wide(794, 447), tall(595, 842);
    const struct {
        const char* what;
        std::vector<QSizeF> pages;
        int slides;
    } cases[] = {
        {"slides of one shape", {wide, wide, wide, wide}, 4},
        {"an odd count", {wide, wide, tall}, 3},
        {"halves of mixed shapes", {wide, tall, tall, wide}, 4},
        {"a second half of two shapes", {wide, wide, tall, wide}, 4},
        {"notes pages", {wide, wide, tall, tall}, 2},
        {"one slide, one notes page", {wide, tall}, 1},
    };
    for (const auto& c : cases) {
        TempDir made, talks, cache;
        std::vector<testpdfs::Page> pages;
        for (const QSizeF& size : c.pages) pages.push_back({size, [](QPainter& p, QSizeF s) { p.fillRect(QRectF(QPointF(), s), Qt::gray); }});
        testpdfs::WritePdf(made.File("made.pdf"), pages);
        const FakeOffice office(R"sh(eval "out=\${$(($#-1))}"; cp ')sh" + made.File("made.pdf") + R"sh(' "$out/q3.pdf")sh");
        talks.Write("q3.pptx", "deck");
        JobEvents events;
        const DeckJobResult result = RunJob(
            {talks.File("q3.pptx"), DeckKind::Office, cache.Path(), {64, 48}, 90, {office.Program(), std::chrono::seconds(20)}},
            events);
        EXPECT_EQ(result.end, DeckJobEnd::Complete) << c.what << ": " << result.message;
        EXPECT_EQ(result.info, (DeckCacheInfo{c.slides, c.slides})) << c.what;
        EXPECT_TRUE(FileExists(DeckSlideFile(cache.Path(), c.slides))) << c.what;
        EXPECT_FALSE(FileExists(DeckSlideFile(cache.Path(), c.slides + 1))) << c.what;
    }
}

}  // namespace
