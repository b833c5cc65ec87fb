// Deck kinds, the choice of the cache folder, and LibreOffice's conversion
// as the presenter runs it (with stand-in programs where LibreOffice's own
// behaviour is not what is tested).
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "Deck.h"
#include "Exceptions.h"
#include "Files.h"
#include "OfficeConverter.h"
#include "PdfRenderer.h"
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

TEST(DeckCache, CompleteOnlyWithItsMarkerAndEverySlide) {
    TempDir dir;
    const std::string folder = dir.Path() + "a/b/";
    MakeCacheFolder(folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (int n = 1; n <= 3; ++n) WriteFileBytes(DeckSlideFile(folder, n), "jpeg");
    EXPECT_EQ(DeckSlideFile(folder, 3), folder + "Slide3.jpg");
    EXPECT_FALSE(ReadCompleteCache(folder));
    MarkCacheComplete(folder, {3, 120});
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 120}));
    ::unlink(DeckSlideFile(folder, 2).c_str());
    EXPECT_FALSE(ReadCompleteCache(folder));
    WriteFileBytes(DeckSlideFile(folder, 2), "jpeg");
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

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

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

TEST(OfficeConversion, TimeLimitAndCancelKillTheProgramAndItsHelpers) {
    TempDir decks;
    decks.Write("q3.odp", "deck");
    for (const bool cancelIt : {false, true}) {
        TempDir work;
        // The helper stands for soffice.bin, which the soffice script starts.
        const FakeOffice office("sleep 60 & echo $! > '" + work.File("helper") + "'; wait");
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            if (cancelIt && ReadPid(work.File("helper")) > 0) cancel = true;
        });
        const auto limit = cancelIt ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(1500);
        std::string result = "unset";
        std::string error;
        try {
            result = ConvertToPdf(decks.File("q3.odp"), work.Path(), {office.Program(), limit}, cancel);
        } catch (const Exception& e) {
            error = e.what();
        }
        canceller.join();
        if (cancelIt) {
            EXPECT_EQ(result, "");
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, "Cannot convert " + decks.File("q3.odp") + " to PDF: LibreOffice took longer than 1.5 seconds");
        }
        const pid_t helper = ReadPid(work.File("helper"));
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(PumpUntil([&] { return !Alive(helper); })) << "helper left running, cancel " << cancelIt;
    }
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

}  // namespace
