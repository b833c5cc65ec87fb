// Opening PDF and office decks in the presenter's window: pages rendered into
// the cache become the series, the cache is reused and renewed, too many
// pages, broken decks, cancelling, and LibreOffice's conversion.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Deck.h"
#include "DeckOpener.h"
#include "HandMadePdf.h"
#include "NotesPrinting.h"
#include "OfficeConverter.h"
#include "OfficeLikePdf.h"
#include "PdfRenderer.h"
#include "PresenterFixture.h"
#include "ShowWindow.h"
#include "SlideShow.h"
#include "SlideNotes.h"
#include "TestPdfs.h"

namespace {

using testpdfs::WriteColourPdf;

// A page of the 16:9 shape slides have, in points.
const QSizeF kWide(960, 540);

// Fixture for tests that open decks through the real window. A test usually calls Start(), perhaps
// OpenPreviousSeries(), then OpenDeck() and WaitForDeck(), and afterwards looks at three things:
// the window's State, the published slide.jpg in `dir`, and the files in the cache folder. Busy()
// read straight after OpenDeck() tells whether a rendering was started or the cache was enough.
class DeckPresenterTest : public PresenterTest {
protected:
    void SetUp() override {
        // LibreOffice's work folders go to a temporary folder of this test.
        const char* tmpdir = std::getenv("TMPDIR");
        // An unset TMPDIR is kept as nullopt, apart from one that is set but empty, so that
        // TearDown() can unset it again instead of leaving an empty value behind.
        savedTmp_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
        ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    }
    void TearDown() override {
        // The base fixture is torn down while TMPDIR still points into `tmp`; whatever it ends
        // there still finds the folder it started with.
        PresenterTest::TearDown();
        if (savedTmp_) ::setenv("TMPDIR", savedTmp_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    void Start(const std::string& settings = "") {
        // Port 0 leaves the choice of a free port to the system, so checks ask Port() for the
        // number. The settings have to be written before Open(), and each extra line a test passes
        // must end with a newline of its own.
        WriteSettings("Port=0\n" + settings);
        Open();
    }
    // A previous series of three JPEG slides, on show at slide 2.
    void OpenPreviousSeries() {
        // Slide 2 of three is chosen on purpose: it is neither the first nor the last, so a series
        // that was wrongly reopened at slide 1 or stepped on would be noticed. The ASSERT below
        // leaves this helper only, not the test that called it.
        for (int n = 1; n <= 3; ++n) MakeSlide(previous.File("Slide" + std::to_string(n) + ".jpg"), SlideColor(n));
        form->OpenSeries(previous.File("Slide2.jpg"));
        ASSERT_TRUE(Listening());
        previousPublished_ = dir.Read("slide.jpg");
    }
    // The previous series is still the one on show, published and served.
    void ExpectPreviousSeries() {
        // Compares the published picture byte for byte with the copy OpenPreviousSeries() took,
        // both on disk and over HTTP, so that function must have run first. A slide encoded anew
        // would differ even if it looked the same.
        EXPECT_EQ(form->State.SlideBase, previous.File("Slide"));
        EXPECT_EQ(form->State.SlideNumber, 2);
        EXPECT_EQ(form->State.SlideExt, ".jpg");
        EXPECT_EQ(dir.Read("slide.jpg"), previousPublished_);
        EXPECT_TRUE(Listening());
        EXPECT_EQ(ResponseBody(HttpGet(Port(), "/slide.jpg")), previousPublished_);
    }
    std::string Talk(const std::string& name) const { return talks.File(name); }
    // The deck folders under the cache (beside the program, as for any copy of it), by name.
    QStringList CacheFolders() const {
        // A cache folder that does not exist gives an empty list, so tests can check for "nothing
        // was cached" without asking whether the folder was ever made. The list comes sorted by
        // name, which says nothing about age.
        return QDir(QString::fromStdString(dir.Path() + "kelvane-cache")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Reads the disk at each call, so the same index may name another folder once decks come or
    // go; tests keep the string they got. An index past the end gives an empty name and so a path
    // inside no deck folder, not a crash.
    std::string CacheFolder(int index = 0) const {
        return dir.Path() + "kelvane-cache/" + CacheFolders().value(index).toStdString() + "/";
    }
    // Pumps the event loop, since the window is told of finished pages through it. This is also
    // true when no rendering was started, so a test that needs one checks Busy() first. The limit
    // keeps a hung rendering from hanging the test.
    bool WaitForDeck(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return PumpUntil([&] { return !form->Decks->Busy(); }, limit);
    }
    // Opens as the command line does, errors going to the error box.
    void OpenDeck(const std::string& path) {
        Guarded([&] { form->OpenSeries(path); });
    }

    TempDir talks, previous, tmp;

private:
    std::optional<std::string> savedTmp_;
    std::string previousPublished_;
};

// The word struct is needed in the return type because the function ::stat has the same name. The
// result starts zeroed and the call's outcome is not looked at, so a path that is missing gives
// zeros.
struct stat Stat(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Whole JPEG files only: no temporary file is left beside the slides.
void ExpectOnlyWholeSlides(const std::string& folder) {
    // QDir::Hidden is what makes the list include names with a leading dot; without it the first
    // expectation below could not fail.
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        // Other files in the folder, such as the "complete" marker or a kept deck.pdf, are no
        // pictures and are not measured.
        if (name.endsWith(".jpg")) {
            EXPECT_GT(JpegSize(folder + name.toStdString()).width(), 0) << name.toStdString();
        }
    }
}

// Covers the way through the button: the hook answers in place of a modal dialog, page 1 is put on
// show while later pages may still be rendering, and the rest follow until the marker is written.
TEST_F(DeckPresenterTest, ChosenInTheDialogItsPagesBecomeTheSeries) {
    Start();
    EXPECT_EQ(form->Files->Filter(),
              "Graphics (jpg)|*.jpg|All Files|*.*|Presentations (pdf, odp, pptx, ppt)|*.pdf;*.odp;*.pptx;*.ppt");
    WriteColourPdf(Talk("q3 talk.pdf"), 3, kWide, SlideColor);
    ErrorBoxRecorder errors;
    TOpenDialog::ExecuteHook = [this](TOpenDialog& d) {
        d.SetFileName(Talk("q3 talk.pdf"));
        return true;
    };
    form->ShowBtnClick(form->Showbtn);
    // The hook is static and outlives this test. It is cleared before the next ASSERT, which could
    // leave the test early and hand the hook, with its captured `this`, to the tests that follow.
    TOpenDialog::ExecuteHook = nullptr;
    // Waits for slide 1, not for the end of the rendering: the series has to open as soon as the
    // first page is there, and the checks up to WaitForDeck() must hold at that moment.
    ASSERT_TRUE(PumpUntil([&] { return form->State.SlideNumber == 1; }));
    const std::string folder = CacheFolder();
    EXPECT_EQ(form->State.SlideBase, folder + "Slide");
    EXPECT_EQ(form->State.SlideExt, ".jpg");
    EXPECT_TRUE(Listening());
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(1)));
    // The dialog keeps naming the deck and opens in its folder next time.
    EXPECT_EQ(form->Files->FileName(), Talk("q3 talk.pdf"));
    // InitialDir() carries no slash at its end while TempDir's Path() does, hence the added one.
    EXPECT_EQ(form->Files->InitialDir() + "/", talks.Path());

    ASSERT_TRUE(WaitForDeck());
    for (int n = 1; n <= 3; ++n) {
        // Without LiveWidth and LiveHeight in the settings the box is 1920 x 1080. A page of 960 x
        // 540 points has the same shape, so it is scaled by 2 and fills the box.
        EXPECT_EQ(JpegSize(DeckSlideFile(folder, n)), QSize(1920, 1080)) << n;
        EXPECT_TRUE(Near(CentreColor(DeckSlideFile(folder, n)), SlideColor(n))) << n;
    }
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 4)));
    for (int n = 2; n <= 3; ++n) {
        form->NextBtn->Click();
        EXPECT_EQ(form->State.SlideNumber, n);
        EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(n)));
    }
    // One click past the last page: the number has to stay at 3 instead of running on to a slide
    // that has no file.
    form->NextBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 3);
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    ExpectOnlyWholeSlides(folder);
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_EQ(CacheFolders().size(), 1);
}

TEST_F(DeckPresenterTest, EachPageFitsTheLiveViewersBoxWithItsAspectRatio) {
    Start("LiveWidth=1280\nLiveHeight=720\n");
    const struct {
        QSizeF points;
        QSize slide;
    } pages[] = {
        {{960, 540}, {1280, 720}},  {{720, 540}, {960, 720}},   {{595, 842}, {509, 720}},
        {{100, 50}, {1280, 640}},   {{3000, 300}, {1280, 128}}, {{1280, 720}, {1280, 720}},
    };
    std::vector<testpdfs::Page> drawn;
    for (const auto& p : pages) drawn.push_back({p.points, [](QPainter& painter, QSizeF s) {
                                                    painter.fillRect(QRectF(QPointF(), s), Qt::darkGreen);
                                                }});
    testpdfs::WritePdf(Talk("sizes.pdf"), drawn);
    OpenDeck(Talk("sizes.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string folder = CacheFolder();
    // The array counts from 0, slide files from 1.
    for (size_t i = 0; i < std::size(pages); ++i) {
        const std::string slide = DeckSlideFile(folder, static_cast<int>(i) + 1);
        EXPECT_EQ(JpegSize(slide), pages[i].slide) << "page " << i + 1;
        EXPECT_TRUE(Near(CentreColor(slide), QColor(Qt::darkGreen))) << "page " << i + 1;
    }
}

// qpdf's --rotate sets the rotation entry of the page and leaves its drawing alone, so this passes
// only if the renderer heeds that entry for both the slide's size and its content.
TEST_F(DeckPresenterTest, ARotatedPageIsShownUpright) {
    if (!testpdfs::HaveQpdf()) GTEST_SKIP() << "qpdf (Debian package qpdf) is not installed";
    Start();
    // Left half red, right half blue; turned a quarter clockwise the red
    // half is on top.
    testpdfs::WritePdf(Talk("flat.pdf"), {{kWide, [](QPainter& p, QSizeF s) {
                                               p.fillRect(QRectF(0, 0, s.width() / 2, s.height()), Qt::red);
                                               p.fillRect(QRectF(s.width() / 2, 0, s.width() / 2, s.height()), Qt::blue);
                                           }}});
    ASSERT_TRUE(testpdfs::Qpdf("--rotate=+90 " + Talk("flat.pdf") + " " + Talk("turned.pdf")));
    OpenDeck(Talk("turned.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string slide = DeckSlideFile(CacheFolder(), 1);
    // Turned, the page is 540 points wide and 960 high. The height fills the box at 1080 / 960 =
    // 1.125, and 540 x 1.125 = 607.5 is rounded up to 608.
    ASSERT_EQ(JpegSize(slide), QSize(608, 1080));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(slide);
    const QImage image = DecodeFull(jpeg).Image();
    // The samples lie on the middle column, a quarter and three quarters of the way down, far from
    // the border between the halves where JPEG mixes the colours. A page turned the other way
    // would have blue on top.
    EXPECT_TRUE(Near(image.pixelColor(304, 270), Qt::red, 24));
    EXPECT_TRUE(Near(image.pixelColor(304, 810), Qt::blue, 24));
}

TEST_F(DeckPresenterTest, ColoursAndTextLandWhereThePageHasThem) {
    Start();
    // 400 x 300 points shown at 1440 x 1080: 3.6 pixels a point.
    testpdfs::WritePdf(Talk("known.pdf"), {{{400, 300}, [](QPainter& p, QSizeF) {
                                                p.fillRect(QRectF(0, 0, 200, 200), QColor(220, 30, 30));
                                                p.fillRect(QRectF(200, 0, 200, 200), QColor(30, 60, 220));
                                                p.fillRect(QRectF(0, 200, 400, 100), Qt::white);
                                                p.setPen(Qt::black);
                                                p.setFont(QFont("Liberation Sans", 40, QFont::Bold));
                                                p.drawText(QRectF(10, 215, 180, 70), Qt::AlignLeft | Qt::AlignVCenter,
                                                           "KEL");
                                            }}});
    OpenDeck(Talk("known.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string slide = DeckSlideFile(CacheFolder(), 1);
    ASSERT_EQ(JpegSize(slide), QSize(1440, 1080));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(slide);
    const QImage image = DecodeFull(jpeg).Image();
    // Divided by 3.6 the samples are the points (100, 100), (300, 100) and about (278, 250): the
    // middle of the red square, the middle of the blue one, and the white band right of the text.
    // A mirrored or shifted page would swap or miss them.
    EXPECT_TRUE(Near(image.pixelColor(360, 360), QColor(220, 30, 30)));
    EXPECT_TRUE(Near(image.pixelColor(1080, 360), QColor(30, 60, 220)));
    EXPECT_TRUE(Near(image.pixelColor(1000, 900), Qt::white, 4));
    // Dark pixels where the text is, none in the band's right half.
    const auto darkIn = [&](QRect area) {
        int dark = 0;
        // QRect's bottom() and right() are the last row and column inside it, not one past them,
        // so the loops need <= to cover the whole area.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) dark += qGray(image.pixel(x, y)) < 80;
        return dark;
    };
    // The text's rectangle in points times 3.6: 10, 215, 180, 70 become 36, 774, 648, 252. At
    // least a fortieth of its pixels, more than 4082 of 163296, must be dark, which leaves room
    // for differences in how the letters are drawn.
    const QRect text(36, 774, 648, 252);
    EXPECT_GT(darkIn(text), text.width() * text.height() / 40);
    // The white band reaches from row 720 to 1079 and its right half starts at column 720. The
    // area keeps 20 pixels or more away from those edges so that colour bleeding from the squares
    // above is not counted.
    EXPECT_EQ(darkIn(QRect(760, 740, 660, 320)), 0);
}

// Three openings of one path: unchanged, which must use the cache; changed, which must get a
// folder of its own; and unchanged again but without the marker, which must render into the same
// folder anew.
TEST_F(DeckPresenterTest, AnUnchangedDeckReopensFromItsCacheAndAChangedOneRendersAgain) {
    Start();
    WriteColourPdf(Talk("q3.pdf"), 2, kWide, SlideColor);
    OpenDeck(Talk("q3.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string first = CacheFolder();
    // The inode and time of the slide and of the marker are noted now, as evidence later that
    // neither was touched.
    const struct stat slide1 = Stat(DeckSlideFile(first, 1));
    const struct stat marker = Stat(first + "complete");

    // Another series in between, then the deck again: on show at once.
    OpenPreviousSeries();
    OpenDeck(Talk("q3.pdf"));
    // Nothing is pumped between OpenDeck() and this line, so a deck that is not busy here was put
    // on show from its cache within the call.
    EXPECT_FALSE(form->Decks->Busy());
    EXPECT_EQ(form->State.SlideBase, first + "Slide");
    EXPECT_EQ(form->State.SlideNumber, 1);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(1)));
    // A file rewritten in place would get a new time, and one replaced by renaming another over it
    // would get a new inode; both have to be unchanged to show that nothing was written.
    for (const auto& [path, before] : {std::pair{DeckSlideFile(first, 1), slide1}, {first + "complete", marker}}) {
        const struct stat now = Stat(path);
        EXPECT_EQ(now.st_ino, before.st_ino) << path;
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec) << path;
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << path;
    }

    // The deck changes (a later time, the same size): a new folder.
    WriteColourPdf(Talk("q3.pdf"), 2, kWide, [](int n) { return SlideColor(n + 10); });
    // UTIME_OMIT leaves the access time as it is. The new modification time is 60 seconds after
    // slide 1 was written, thus later than the deck's first version, however fast the test ran and
    // however coarse the file system's clock is.
    const timespec later[2] = {{0, UTIME_OMIT}, {slide1.st_mtim.tv_sec + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Talk("q3.pdf").c_str(), later, 0), 0);
    OpenDeck(Talk("q3.pdf"));
    EXPECT_TRUE(form->Decks->Busy());
    ASSERT_TRUE(WaitForDeck());
    ASSERT_EQ(CacheFolders().size(), 2);
    // The list is sorted by name, and the names do not follow age, so the new folder may stand
    // before or after the first one.
    const std::string second = CacheFolder(0) == first ? CacheFolder(1) : CacheFolder(0);
    EXPECT_EQ(form->State.SlideBase, second + "Slide");
    // The changed deck colours page n with SlideColor(n + 10), so its page 2 shows colour 12 where
    // the old folder has colour 2.
    EXPECT_TRUE(Near(CentreColor(DeckSlideFile(second, 2)), SlideColor(12)));

    // A folder whose rendering never finished is never taken as complete.
    ::unlink((second + "complete").c_str());
    // The deck itself is as before, so it leads to the same folder; the missing marker alone has
    // to cause the new rendering. Another inode afterwards shows that slide 1 was written again,
    // not just taken over.
    const ino_t before = Stat(DeckSlideFile(second, 1)).st_ino;
    OpenDeck(Talk("q3.pdf"));
    EXPECT_TRUE(form->Decks->Busy());
    ASSERT_TRUE(WaitForDeck());
    EXPECT_NE(Stat(DeckSlideFile(second, 1)).st_ino, before);
    EXPECT_EQ(ReadCompleteCache(second), (DeckCacheInfo{2, 2}));
    ExpectOnlyWholeSlides(second);
}

// The marker alone is not enough for reuse: opening must also notice that a slide beside it is not
// whole. The damaged one is slide 2, so a check of the first slide only would miss it.
TEST_F(DeckPresenterTest, ADeckWithAPageCutShortRendersAgain) {
    Start();
    WriteColourPdf(Talk("q3.pdf"), 3, kWide, SlideColor);
    OpenDeck(Talk("q3.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string folder = CacheFolder();
    // What a power cut can leave: the marker beside a slide cut short.
    const std::string whole = ReadFileBytes(DeckSlideFile(folder, 2));
    WriteFileBytes(DeckSlideFile(folder, 2), whole.substr(0, whole.size() / 3));
    // Makes sure of the precondition. Without the marker the deck would render again for the
    // reason tested above, and this test would prove nothing of its own.
    ASSERT_TRUE(FileExists(folder + "complete"));

    OpenPreviousSeries();
    ErrorBoxRecorder errors;
    OpenDeck(Talk("q3.pdf"));
    EXPECT_TRUE(form->Decks->Busy());
    ASSERT_TRUE(WaitForDeck());
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_EQ(form->State.SlideBase, folder + "Slide");
    EXPECT_EQ(JpegSize(DeckSlideFile(folder, 2)), QSize(1920, 1080));
    form->NextBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(2)));
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    ExpectOnlyWholeSlides(folder);
    // The deck did not change, so it was repaired in its own folder and no second one was made.
    EXPECT_EQ(CacheFolders().size(), 1);
}

// Folder names, sorted, in a form test failures print readably.
std::vector<std::string> Sorted(QStringList names) {
    // Expected and found names both pass through this sort, so they compare equal whatever order
    // each list came in.
    names.sort();
    std::vector<std::string> sorted;
    for (const QString& name : names) sorted.push_back(name.toStdString());
    return sorted;
}

// Sets a cache folder's use stamp to `hours` ago.
void UsedHoursAgo(const std::string& folder, int hours) {
    // The stamp is the folder's own modification time; the access time is left alone. Creating or
    // renaming a file in the folder would set it to now again, so call this after the folder has
    // been filled.
    const timespec used[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600 * hours, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), used, 0), 0) << folder;
}

// At most ten deck folders are kept. Stamps are set by hand because folders made within one test
// would be too close in time to give a reliable order.
TEST_F(DeckPresenterTest, AnEleventhDeckRemovesTheLeastRecentlyUsedButNeverTheOneOnShow) {
    Start("LiveWidth=64\nLiveHeight=48\n");
    const auto deck = [this](int n) { return Talk("deck " + std::to_string(n) + ".pdf"); };
    const auto folderOf = [&](int n) { return DeckCacheFolder(dir.Path() + "kelvane-cache/", deck(n)); };
    const auto folders = [&](std::vector<int> decks) {
        QStringList names;
        // The path ends with a slash, so its last section is empty and the folder's name is the
        // one before it: "/x/kelvane-cache/abc/" gives "abc".
        for (int n : decks) names.push_back(QString::fromStdString(folderOf(n)).section('/', -2, -2));
        return Sorted(names);
    };
    // Each deck is a single page in its own colour, and all twelve are written before the first is
    // opened, so their files and thus their folders stay the same through the test.
    for (int n = 1; n <= 12; ++n) WriteColourPdf(deck(n), 1, QSizeF(64, 48), [n](int) { return SlideColor(n); });
    for (int n = 1; n <= 10; ++n) {
        OpenDeck(deck(n));
        ASSERT_TRUE(WaitForDeck()) << n;
    }
    EXPECT_EQ(Sorted(CacheFolders()), folders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Deck n was last used 11 - n hours ago; then deck 1 is opened again.
    for (int n = 1; n <= 10; ++n) UsedHoursAgo(folderOf(n), 11 - n);
    // Deck 1 carried the oldest stamp, 10 hours. Opening it from the cache has to renew that
    // stamp, which leaves deck 2 with its 9 hours as the one to go when deck 11 comes.
    OpenDeck(deck(1));
    EXPECT_FALSE(form->Decks->Busy());

    OpenDeck(deck(11));
    ASSERT_TRUE(WaitForDeck());
    EXPECT_EQ(form->State.SlideBase, folderOf(11) + "Slide");
    EXPECT_EQ(Sorted(CacheFolders()), folders({1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // Deck 11 is on show while deck 12 renders: the oldest stamp, yet it stays.
    UsedHoursAgo(folderOf(11), 100);
    ErrorBoxRecorder errors;
    OpenDeck(deck(12));
    ASSERT_TRUE(WaitForDeck());
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_EQ(form->State.SlideBase, folderOf(12) + "Slide");
    // Apart from deck 11, which is on show while room is made, deck 3 has the oldest stamp with 8
    // hours, so it is the one that went.
    EXPECT_EQ(Sorted(CacheFolders()), folders({1, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(12)));
}

// Everything is laid out before Start(), since the clearing under test happens as the window
// opens. Of the folders, numbers 0 to 9 are to stay and 10 and 11 to go.
TEST_F(DeckPresenterTest, AtStartTheCacheIsPrunedAndWorkFoldersOfEndedRunsGo) {
    // Twelve deck folders of earlier runs, folder n used n hours ago.
    const std::string root = dir.Path() + "kelvane-cache/";
    QStringList recent;
    // The keys differ by path alone. The slide is written before UsedHoursAgo(), because adding a
    // file would renew the folder's stamp.
    for (int n = 0; n < 12; ++n) {
        const std::string key = DeckCacheKey("/talks/old " + std::to_string(n) + ".pdf", 1, 1);
        MakeCacheFolder(root + key + "/");
        MakeSlide(DeckSlideFile(root + key + "/", 1), SlideColor(n));
        UsedHoursAgo(root + key + "/", n);
        if (n < 10) recent.push_back(QString::fromStdString(key));
    }
    // The work folder of a conversion a killed run left, and one of a run
    // that goes on (this process).
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string stale = tmp.File("kelvane-office-" + std::to_string(ended) + "-Ab12Cd");
    // This process is certainly running, so the folder named after it has to survive, while the
    // one named after the child goes.
    const std::string running = tmp.File("kelvane-office-" + std::to_string(::getpid()) + "-Ab12Cd");
    for (const std::string& work : {stale, running}) {
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((work + "/profile").c_str(), 0700), 0);
        // A file two levels down means the stale folder has to be removed with its contents; a
        // plain rmdir() would fail on it.
        WriteFileBytes(work + "/profile/registrymodifications.xcu", "settings");
    }

    Start();
    EXPECT_EQ(Sorted(CacheFolders()), Sorted(recent));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(stale)));
    EXPECT_TRUE(FileExists(running + "/profile/registrymodifications.xcu"));
}

// A deck well beyond 99 pages is neither cut nor reported, can be stepped through page by page,
// and stops at its last page.
TEST_F(DeckPresenterTest, AllThreeHundredPagesOfALongDeckAreShown) {
    EXPECT_GE(kMaxDeckSlides, 2000);
    // Small pages in a small box keep 300 pages quick.
    Start("LiveWidth=64\nLiveHeight=48\n");
    WriteColourPdf(Talk("long.pdf"), 300, QSizeF(64, 48), SlideColor);
    ErrorBoxRecorder errors;
    OpenDeck(Talk("long.pdf"));
    ASSERT_TRUE(WaitForDeck());
    // Gives a message that was queued for the event loop the chance to appear; otherwise the empty
    // list below would prove little.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(errors.Messages().empty());
    const std::string folder = CacheFolder();
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{300, 300}));
    EXPECT_TRUE(Near(CentreColor(DeckSlideFile(folder, 300)), SlideColor(300)));
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 301)));
    for (int n = 2; n <= 300; ++n) {
        form->NextBtnClick(form->NextBtn);
        ASSERT_EQ(form->State.SlideNumber, n);
    }
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(300)));
    form->NextBtnClick(form->NextBtn);
    EXPECT_EQ(form->State.SlideNumber, 300);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), SlideColor(300)));
    ExpectOnlyWholeSlides(folder);
}

TEST_F(DeckPresenterTest, PagesPastTheLimitAreLeftOutAndSaidOnce) {
    // The cut of a deck longer than kMaxDeckSlides, shown with a lower limit
    // and small pages in a small box, which keeps it quick.
    Start("LiveWidth=64\nLiveHeight=48\n");
    // The limit has to be set before the deck is opened, since it decides how many pages are
    // rendered.
    form->Decks->SetMaxSlides(99);
    WriteColourPdf(Talk("long.pdf"), 120, QSizeF(64, 48), SlideColor);
    ErrorBoxRecorder errors;
    OpenDeck(Talk("long.pdf"));
    ASSERT_TRUE(WaitForDeck());
    PumpFor(std::chrono::milliseconds(50));
    const std::string said = Talk("long.pdf") +
                             " has 120 pages. A series holds at most 99 slides, so only its first 99 pages are shown.";
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{said});
    const std::string folder = CacheFolder();
    EXPECT_TRUE(FileExists(DeckSlideFile(folder, 99)));
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 100)));
    EXPECT_TRUE(Near(CentreColor(DeckSlideFile(folder, 99)), SlideColor(99)));
    // The first number counts the slides in the folder, the second the pages of the deck. They
    // differ when a deck was cut, as here, and are equal in the other tests.
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{99, 120}));
    // That is 99 clicks from slide 1, one more than it takes to reach slide 99, so the last click
    // also tests the end of the series.
    for (int n = 2; n <= 100; ++n) form->NextBtnClick(form->NextBtn);
    EXPECT_EQ(form->State.SlideNumber, 99);

    // Each opening says it once, from the cache too.
    OpenDeck(Talk("long.pdf"));
    EXPECT_FALSE(form->Decks->Busy());
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{said, said}));
    // Called without a limit of its own, the message names 9999, not the 99 set on this window's
    // opener.
    EXPECT_EQ(TooManyPagesMessage("/talks/huge.pdf", 12000),
              "/talks/huge.pdf has 12000 pages. A series holds at most 9999 slides, so only its first 9999 pages "
              "are shown.");
}

// Every case has to give exactly one message, leave the previous series published and served, and
// leave no folder in the cache, so that a failed deck cannot later be mistaken for a cached one.
TEST_F(DeckPresenterTest, BrokenDecksAreRefusedAndThePreviousSeriesStays) {
    Start();
    OpenPreviousSeries();
    WriteColourPdf(Talk("good.pdf"), 2, kWide, SlideColor);
    const std::string good = ReadFileBytes(Talk("good.pdf"));
    struct Case {
        std::string name;
        std::string bytes;  // empty: made by qpdf
        std::string said;
    };
    std::vector<Case> cases = {
        {"zero.pdf", "", "it is no PDF document, or a damaged one"},
        {"text.pdf", "These are my notes, not a PDF.\n", "it is no PDF document, or a damaged one"},
        {"cut.pdf", good.substr(0, 40), "it is no PDF document, or a damaged one"},
        {"empty.pdf", testpdfs::EmptyPdf(), "the PDF document has no pages"},
    };
    // The loop writes a file only for cases with bytes, so the file of length zero has to be made
    // here.
    talks.Write("zero.pdf", "");
    if (testpdfs::HaveQpdf()) {
        // qpdf takes the user password, the owner password and the key length in that order. With
        // a user password set, the document cannot be opened without one.
        ASSERT_TRUE(testpdfs::Qpdf("--encrypt secret owner 256 -- " + Talk("good.pdf") + " " + Talk("locked.pdf")));
        cases.push_back({"locked.pdf", "", "the PDF document is protected by a password"});
    } else {
        // Reports a failure instead of skipping, because GTEST_SKIP() would leave the test and the
        // cases that need no qpdf would not run either.
        ADD_FAILURE() << "qpdf (Debian package qpdf) is not installed: the encrypted case was not tried";
    }
    for (const Case& c : cases) {
        if (!c.bytes.empty()) talks.Write(c.name, c.bytes);
        // A new recorder for each case starts with no messages, so the comparison below also
        // catches a message shown twice.
        ErrorBoxRecorder errors;
        OpenDeck(Talk(c.name));
        ASSERT_TRUE(WaitForDeck()) << c.name;
        EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot open " + Talk(c.name) + ": " + c.said});
        ExpectPreviousSeries();
        EXPECT_TRUE(CacheFolders().isEmpty()) << c.name;
    }
    {
        ErrorBoxRecorder errors;
        OpenDeck(Talk("missing.pdf"));
        // A file that does not exist is refused within the call, before any rendering starts, and
        // with another wording than a damaged one.
        EXPECT_FALSE(form->Decks->Busy());
        EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot open file " + Talk("missing.pdf")});
        ExpectPreviousSeries();
    }
    // The old series is not just still published but still works: from slide 2 the button leads to
    // slide 3.
    form->NextBtn->Click();
    EXPECT_EQ(form->State.SlideNumber, 3);
}

TEST_F(DeckPresenterTest, CancelBeforePageOneKeepsThePreviousSeries) {
    Start();
    OpenPreviousSeries();
    WriteColourPdf(Talk("q3.pdf"), 5, kWide, SlideColor);
    ErrorBoxRecorder errors;
    OpenDeck(Talk("q3.pdf"));
    EXPECT_FALSE(Listening());  // choosing stops the server until page 1
    // No events are pumped between OpenDeck() and here, so page 1 cannot have been put on show
    // yet. Cancel() has to take effect at once, which the next line checks without waiting.
    form->Decks->Cancel();
    EXPECT_FALSE(form->Decks->Busy());
    PumpFor(std::chrono::milliseconds(300));  // nothing queued opens the deck later
    ExpectPreviousSeries();
    EXPECT_TRUE(CacheFolders().isEmpty());
    EXPECT_TRUE(errors.Messages().empty());
}

TEST_F(DeckPresenterTest, CancelInTheProgressDialogKeepsTheSlidesOnShowButNotTheCache) {
    // Large pages: rendering 99 of them takes long enough to cancel.
    Start("LiveWidth=4000\nLiveHeight=4000\n");
    std::vector<testpdfs::Page> pages;
    // Each page gets 200 thin lines across it, one for every third point of its height, which
    // makes it slower to draw and larger to encode than a plain area.
    for (int n = 1; n <= 99; ++n)
        pages.push_back({QSizeF(600, 600), [n](QPainter& p, QSizeF s) {
                             p.fillRect(QRectF(QPointF(), s), SlideColor(n));
                             p.setPen(QPen(Qt::black, 0.5));
                             for (int i = 0; i < 600; i += 3) p.drawLine(QPointF(0, i), QPointF(s.width(), 600 - i));
                         }});
    testpdfs::WritePdf(Talk("big.pdf"), pages);
    OpenDeck(Talk("big.pdf"));
    // The conditions are in this order because Progress() is null while there is no dialog, and
    // isVisible() must not be called on it then. Page 1 has to be on show for the cancel to count
    // as one that keeps slides.
    ASSERT_TRUE(PumpUntil([&] {
        return form->State.SlideNumber == 1 && form->Decks->Progress() && form->Decks->Progress()->isVisible();
    }, std::chrono::seconds(30)));
    QProgressDialog* progress = form->Decks->Progress();
    // The dialog appears while slides may be on show, so it must not take the keyboard from the
    // window in use.
    EXPECT_TRUE(progress->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(progress->labelText().startsWith("Rendering big.pdf: page "));
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    // The click runs the cancel directly. Afterwards Progress() is null, so the local `progress`
    // and `cancel` must not be used below this line.
    cancel->click();
    EXPECT_FALSE(form->Decks->Busy());
    EXPECT_EQ(form->Decks->Progress(), nullptr);
    const std::string folder = CacheFolder();
    EXPECT_EQ(form->State.SlideBase, folder + "Slide");
    EXPECT_TRUE(Listening());
    // Without page 99 it is clear that the rendering was really stopped and had not just finished
    // before the click.
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 99)));
    // The slides stay because the series on show reads them, but without the marker the folder is
    // not taken for a finished cache.
    EXPECT_FALSE(ReadCompleteCache(folder));
    ExpectOnlyWholeSlides(folder);
    form->NextBtn->Click();  // steps as far as pages were written

    // Not complete: the next opening renders again.
    OpenDeck(Talk("big.pdf"));
    EXPECT_TRUE(form->Decks->Busy());
}

// Stops a rendering in the two ways that do not go through Cancel() in the test: by opening
// something else and by closing the window. In both cases page 1 was not on show yet, so the
// half-made folder has to go too.
TEST_F(DeckPresenterTest, ANewChoiceOrClosingTheWindowStopsTheRendering) {
    Start("LiveWidth=4000\nLiveHeight=4000\n");
    WriteColourPdf(Talk("a.pdf"), 30, QSizeF(600, 600), SlideColor);
    WriteColourPdf(Talk("b.pdf"), 30, QSizeF(600, 600), SlideColor);
    OpenDeck(Talk("a.pdf"));
    ASSERT_TRUE(form->Decks->Busy());
    OpenPreviousSeries();  // chosen before page 1 of a.pdf was on show
    // Leaves time for a late result of a.pdf to arrive. If it were still accepted, it would
    // replace the series just chosen.
    PumpFor(std::chrono::milliseconds(300));
    ExpectPreviousSeries();
    EXPECT_TRUE(CacheFolders().isEmpty());

    OpenDeck(Talk("b.pdf"));
    ASSERT_TRUE(form->Decks->Busy());
    Close();  // waits for the worker; nothing of b.pdf is left
    EXPECT_TRUE(CacheFolders().isEmpty());
}

// A stand-in for LibreOffice on PATH for the presenter's own lookup.
class OfficeOnPath {
public:
    // Puts a folder with an executable script named soffice in front of PATH, so it is found
    // before an installed LibreOffice. Objects may be nested: each one saves the PATH it met, and
    // as locals go in reverse order, the last one gives back the PATH of the one before it.
    explicit OfficeOnPath(const std::string& script) {
        bin.Write("soffice", "#!/bin/sh\n" + script + "\n");
        ::chmod(bin.File("soffice").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // An unset PATH is treated like an empty one and is restored as empty.
        saved_ = path ? path : "";
        ::setenv("PATH", (bin.Path() + ":" + saved_).c_str(), 1);
    }
    ~OfficeOnPath() { ::setenv("PATH", saved_.c_str(), 1); }
    TempDir bin;

private:
    std::string saved_;
};

TEST_F(DeckPresenterTest, OfficeDecksAreConvertedThenShownLikeAPdf) {
    Start();
    // The script below finds the output folder as its last argument but one: with 8 arguments the
    // shell turns the text into out=${7} and eval then carries that out. The copy is named as
    // LibreOffice would name it, after the deck with .pdf in place of .pptx.
    WriteColourPdf(Talk("made.pdf"), 2, kWide, SlideColor);
    // Copies the PDF LibreOffice would make into the output folder.
    OfficeOnPath office("eval \"out=\\${$(($#-1))}\"; cp '" + Talk("made.pdf") + "' \"$out/q3 deck.pdf\"");
    // The content does not matter, since the script does not read the deck; the name's ending is
    // what sends it through the conversion.
    talks.Write("q3 deck.pptx", "deck");
    ErrorBoxRecorder errors;
    OpenDeck(Talk("q3 deck.pptx"));
    ASSERT_TRUE(WaitForDeck());
    EXPECT_TRUE(errors.Messages().empty());
    const std::string folder = CacheFolder();
    EXPECT_EQ(form->State.SlideBase, folder + "Slide");
    EXPECT_TRUE(Near(CentreColor(DeckSlideFile(folder, 2)), SlideColor(2)));
    EXPECT_EQ(form->Files->FileName(), Talk("q3 deck.pptx"));
    // The converted PDF and the private profile are gone.
    EXPECT_TRUE(QDir(QString::fromStdString(tmp.Path())).entryList({"kelvane-office-*"}, QDir::AllEntries).isEmpty());

    // Reopened unchanged: from the cache, without converting again.
    OfficeOnPath broken("exit 1");
    // The soffice now first on PATH can do nothing but fail, so a second conversion would show up
    // as a busy deck or as a message.
    OpenDeck(Talk("q3 deck.pptx"));
    EXPECT_FALSE(form->Decks->Busy());
    EXPECT_TRUE(errors.Messages().empty());
}

// Three ways to fail, each in a block of its own so that PATH and the recorder are fresh for the
// next: the converter fails, it makes something unusable, or there is none.
TEST_F(DeckPresenterTest, FailedOrImpossibleConversionsKeepThePreviousSeries) {
    Start();
    OpenPreviousSeries();
    talks.Write("q3.odp", "deck");
    {
        OfficeOnPath office("exit 1");
        ErrorBoxRecorder errors;
        OpenDeck(Talk("q3.odp"));
        ASSERT_TRUE(WaitForDeck());
        EXPECT_EQ(errors.Messages(),
                  std::vector<std::string>{"Cannot convert " + Talk("q3.odp") + " to PDF: LibreOffice ended with status 1"});
        ExpectPreviousSeries();
    }
    {
        // LibreOffice made something that is not a PDF: named as the deck.
        OfficeOnPath office("eval \"out=\\${$(($#-1))}\"; echo junk > \"$out/q3.pdf\"");
        ErrorBoxRecorder errors;
        OpenDeck(Talk("q3.odp"));
        ASSERT_TRUE(WaitForDeck());
        EXPECT_EQ(errors.Messages(),
                  std::vector<std::string>{"Cannot open " + Talk("q3.odp") + ": it is no PDF document, or a damaged one"});
        ExpectPreviousSeries();
    }
    {
        const char* path = std::getenv("PATH");
        const std::string saved = path ? path : "";
        // An empty folder as the whole of PATH means that no soffice can be found there, even on a
        // machine that has one.
        TempDir empty;
        ::setenv("PATH", empty.Path().c_str(), 1);
        ErrorBoxRecorder errors;
        OpenDeck(Talk("q3.odp"));
        ::setenv("PATH", saved.c_str(), 1);
        // The lookup takes place within OpenDeck(), so the refusal is immediate. That is also why
        // PATH could be put back before this check.
        EXPECT_FALSE(form->Decks->Busy());
        EXPECT_EQ(errors.Messages(), std::vector<std::string>{OfficeMissingMessage(Talk("q3.odp"))});
        ExpectPreviousSeries();
    }
    EXPECT_TRUE(CacheFolders().isEmpty());
}

TEST_F(DeckPresenterTest, LibreOfficeConvertsAnImpressDeck) {
    if (FindOfficeProgram().empty())
        GTEST_SKIP() << "LibreOffice's soffice is not installed (Debian package libreoffice-impress)";
    Start();
    // Two full-page rectangles, red then blue, made with LibreOffice from two-colours.fodp.
    ASSERT_TRUE(QFile::copy(KELVANE_SOURCE_DIR "/tests/app/fixtures/two-colours.odp",
                            QString::fromStdString(Talk("two colours.odp"))));
    ErrorBoxRecorder errors;
    OpenDeck(Talk("two colours.odp"));
    // A longer limit than the usual 60 seconds, because the real LibreOffice has to start and
    // convert before the first page can be rendered.
    ASSERT_TRUE(WaitForDeck(std::chrono::seconds(100)));
    EXPECT_TRUE(errors.Messages().empty());
    const std::string folder = CacheFolder();
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2}));
    EXPECT_EQ(JpegSize(DeckSlideFile(folder, 1)), QSize(1920, 1080));
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), QColor(224, 32, 32)));
    form->NextBtn->Click();
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), QColor(32, 64, 224)));
}

// Builds the notes a test expects from slide numbers counted from 1. Slides left out have no
// notes, which must compare equal to what loading gives for them.
SlideNotes NotesOf(const std::map<int, std::string>& texts) {
    SlideNotes notes;
    for (const auto& [n, text] : texts) notes.Set(n, text);
    return notes;
}

// Notes come from two sources and are merged slide by slide: where both have one the pdfpc file
// wins, and where it has none the annotation stays.
TEST_F(DeckPresenterTest, APdfsNotesComeFromItsAnnotationsAndItsPdfpcFile) {
    Start("LiveWidth=64\nLiveHeight=48\n");
    talks.Write("talk.pdf", handpdf::Pdf({{64, 48, {{"Text", 5, 5, "Annotated one"}}},
                                          {64, 48, {{"Text", 5, 5, "Annotated two"}}},
                                          {}}));
    // pdfpc counts pages from 0, slides count from 1: idx 1 replaces the annotation of slide 2,
    // and idx 2 gives a note to slide 3, which has no annotation. Slide 1 is not mentioned and
    // keeps its own.
    talks.Write("talk.pdfpc", R"({"pdfpcFormat": 2, "pages": [
        {"idx": 1, "label": "2", "overlay": 0, "note": "Grüße – 日本語 ✓"},
        {"idx": 2, "label": "3", "overlay": 0, "note": "From pdfpc"}]})");
    OpenDeck(Talk("talk.pdf"));
    ASSERT_TRUE(WaitForDeck());
    const std::string folder = CacheFolder();
    EXPECT_EQ(form->State.SlideBase, folder + "Slide");
    EXPECT_EQ(LoadSlideNotes(folder, Talk("talk.pdf")),
              NotesOf({{1, "Annotated one"}, {2, "Grüße – 日本語 ✓"}, {3, "From pdfpc"}}));
    // For a PDF the deck file is itself the document to draw from; a copy in the cache is needed
    // for office decks only.
    EXPECT_EQ(DeckPdfOf(folder, Talk("talk.pdf")), Talk("talk.pdf"));

    // From the cache the annotations' notes are there at once; the pdfpc
    // file is read as it is now.
    OpenPreviousSeries();
    // Now idx 0 covers slide 1. Slide 2 goes back to its annotation, which shows that the earlier
    // pdfpc notes were not stored over it, and slide 3 has no note any more. Editing this file
    // must not cause a new rendering.
    talks.Write("talk.pdfpc", R"({"pages": [{"idx": 0, "note": "Edited"}]})");
    OpenDeck(Talk("talk.pdf"));
    EXPECT_FALSE(form->Decks->Busy());
    EXPECT_EQ(LoadSlideNotes(folder, Talk("talk.pdf")), NotesOf({{1, "Edited"}, {2, "Annotated two"}}));
}

// The converted PDF holds notes pages besides the slides. They supply the notes but must not
// become slides, and the PDF is kept as deck.pdf in the cache folder.
TEST_F(DeckPresenterTest, AnOfficeDecksNotesPagesAreNotShownAndItsConversionIsKept) {
    Start();
    officepdf::Write(Talk("made.pdf"), {{QColor(224, 32, 32), "Quarterly figures", {"Say the figures slowly."}},
                                        {QColor(32, 64, 224), "No notes here", {}}});
    OfficeOnPath office("eval \"out=\\${$(($#-1))}\"; cp '" + Talk("made.pdf") + "' \"$out/q3.pdf\"");
    talks.Write("q3.pptx", "deck");
    ErrorBoxRecorder errors;
    OpenDeck(Talk("q3.pptx"));
    ASSERT_TRUE(WaitForDeck());
    EXPECT_TRUE(errors.Messages().empty());
    const std::string folder = CacheFolder();
    // The notes pages count neither as slides nor as pages of the deck; otherwise the second
    // number would be above 2.
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{2, 2}));
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 3)));
    // Two clicks from slide 1: the first reaches slide 2, the second must not step on to a notes
    // page.
    form->NextBtnClick(form->NextBtn);
    form->NextBtnClick(form->NextBtn);
    EXPECT_EQ(form->State.SlideNumber, 2);
    EXPECT_TRUE(Near(CentreColor(dir.File("slide.jpg")), QColor(32, 64, 224)));
    EXPECT_EQ(LoadSlideNotes(folder, Talk("q3.pptx")), NotesOf({{1, "Say the figures slowly."}}));
    EXPECT_EQ(DeckPdfOf(folder, Talk("q3.pptx")), folder + "deck.pdf");
    EXPECT_EQ(ReadFileBytes(folder + "deck.pdf"), ReadFileBytes(Talk("made.pdf")));
    // The work folder went; the conversion stays with the slides.
    EXPECT_TRUE(QDir(QString::fromStdString(tmp.Path())).entryList({"kelvane-office-*"}, QDir::AllEntries).isEmpty());

    // Reopened unchanged: slides, notes and conversion from the cache.
    OfficeOnPath broken("exit 1");
    OpenDeck(Talk("q3.pptx"));
    EXPECT_FALSE(form->Decks->Busy());
    EXPECT_EQ(LoadSlideNotes(folder, Talk("q3.pptx")), NotesOf({{1, "Say the figures slowly."}}));
    // A kept conversion cut short renders (and converts) the deck again.
    const std::string kept = ReadFileBytes(folder + "deck.pdf");
    // The marker and the slides are still whole here, so the shortened deck.pdf alone has to make
    // the cache unusable.
    WriteFileBytes(folder + "deck.pdf", kept.substr(0, kept.size() / 2));
    OpenDeck(Talk("q3.pptx"));
    EXPECT_TRUE(form->Decks->Busy());
    ASSERT_TRUE(WaitForDeck());
    // The failing soffice is still first on PATH, so this message is the proof that the conversion
    // was tried again. It is also the first one of the whole test, as the recorder has been in
    // place since before the first opening.
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Cannot convert " + Talk("q3.pptx") +
                                                          " to PDF: LibreOffice ended with status 1"});
}

// The window as the opener sees it, recording what it is asked.
struct RecordingHost final : DeckHost {
    std::string root;
    std::string deck;
    std::string shown;  // the first slide of the series on show
    std::vector<std::string> calls;
    SlideNotes notesAtOpening, notesLater;

    std::string DeckCacheRoot() const override { return root; }
    PictureSize DeckPageBox() const override { return {64, 48}; }
    bool OpenDeckSeries(const std::string& chosen, const std::string& slideFile, int) override {
        calls.push_back("open");
        shown = slideFile;
        deck = chosen;
        // Cuts the file name off but keeps the slash: "/c/abc/Slide1.jpg" gives "/c/abc/". `deck`
        // has to be set before this line, as the notes are looked up for it.
        notesAtOpening = LoadSlideNotes(slideFile.substr(0, slideFile.rfind('/') + 1), deck);
        return true;
    }
    void ResumePreviousSeries() override { calls.push_back("resume"); }
    void DeckNotesWritten(const std::string& folder) override {
        calls.push_back("notes");
        // An announcement must concern the series on show, so the opening has to come before it.
        EXPECT_EQ(shown, folder + "Slide1.jpg");
        notesLater = LoadSlideNotes(folder, deck);
    }
    // rfind() with position 0 can match at the start only, so this asks whether the slide on show
    // lies under `folder`. Before the first opening `shown` is empty and no real folder matches.
    bool ShowsSeriesIn(const std::string& folder) const override { return shown.rfind(folder, 0) == 0; }
    QWidget* DialogParent() const override { return nullptr; }
};

// Needs no window: the opener works against the recording host. When a deck is rendered the series
// opens first and the notes are announced later; with a complete cache they are there at the
// opening and no announcement follows.
TEST_F(DeckPresenterTest, NotesWrittenAfterPageOneAreAnnouncedToTheWindow) {
    RecordingHost host;
    host.root = dir.Path() + "cache/";
    // Declared after `host`, which it refers to, so it is also destroyed before it, even when an
    // ASSERT leaves the test early.
    auto opener = std::make_unique<DeckOpener>(nullptr, host);
    // The second page has no annotation, so the expected notes have a gap at 2 and the third
    // page's note must not move up into it.
    talks.Write("talk.pdf", handpdf::Pdf({{64, 48, {{"Text", 5, 5, "Hello"}}}, {}, {64, 48, {{"Text", 5, 5, "Bye"}}}}));
    talks.Write("plain.pdf", handpdf::ManyPages(2));
    const SlideNotes notes = NotesOf({{1, "Hello"}, {3, "Bye"}});

    ASSERT_TRUE(opener->Route(Talk("talk.pdf")));
    ASSERT_TRUE(PumpUntil([&] { return !opener->Busy(); }, std::chrono::seconds(30)));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"open", "notes"}));
    EXPECT_EQ(host.notesLater, notes);

    // From the complete cache the notes are there when the series opens.
    host.calls.clear();
    ASSERT_TRUE(opener->Route(Talk("talk.pdf")));
    EXPECT_FALSE(opener->Busy());
    EXPECT_EQ(host.calls, std::vector<std::string>{"open"});
    EXPECT_EQ(host.notesAtOpening, notes);

    // A deck without notes announces none.
    host.calls.clear();
    ASSERT_TRUE(opener->Route(Talk("plain.pdf")));
    ASSERT_TRUE(PumpUntil([&] { return !opener->Busy(); }, std::chrono::seconds(30)));
    // An announcement that comes late would be delivered in this time and make the list of calls
    // differ.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(host.calls, std::vector<std::string>{"open"});
    EXPECT_TRUE(host.notesAtOpening.Empty());
    opener.reset();
}

TEST_F(DeckPresenterTest, LibreOfficeExportsTheSpeakerNotesOfAnImpressDeck) {
    if (FindOfficeProgram().empty())
        GTEST_SKIP() << "LibreOffice's soffice is not installed (Debian package libreoffice-impress)";
    Start();
    // Three slides with titles; slides 1 and 3 have notes. Made with
    // LibreOffice from speaker-notes.fodp.
    ASSERT_TRUE(QFile::copy(KELVANE_SOURCE_DIR "/tests/app/fixtures/speaker-notes.odp",
                            QString::fromStdString(Talk("speaker notes.odp"))));
    ErrorBoxRecorder errors;
    OpenDeck(Talk("speaker notes.odp"));
    ASSERT_TRUE(WaitForDeck(std::chrono::seconds(100)));
    EXPECT_TRUE(errors.Messages().empty());
    const std::string folder = CacheFolder();
    // The notes pages are no slides.
    EXPECT_EQ(ReadCompleteCache(folder), (DeckCacheInfo{3, 3}));
    EXPECT_FALSE(FileExists(DeckSlideFile(folder, 4)));
    // Slide 2 has no notes, so the right colour on slide 3 also shows that the slides around it
    // were not mixed up with notes pages.
    EXPECT_TRUE(Near(CentreColor(DeckSlideFile(folder, 3)), QColor(32, 160, 64)));
    // The slide's own title on its picture is no part of its notes.
    EXPECT_EQ(LoadSlideNotes(folder, Talk("speaker notes.odp")),
              NotesOf({{1, "Grüße – 日本語 ✓\nSay the figures slowly."}, {3, "Outlook first\n\n--- 2 stays text"}}));
    // The second note has an empty line and one that begins with dashes and a number; both came
    // back unchanged as part of the text.
    const std::string kept = DeckPdfOf(folder, Talk("speaker notes.odp"));
    ASSERT_EQ(kept, folder + "deck.pdf");
    const PdfRenderer document(kept);
    // Six pages against three slides: the kept file is the whole export with the notes pages, not
    // one reduced to the slides. RenderImage() counts pages from 0, so its 0 is slide 1.
    EXPECT_EQ(document.PageCount(), 6);
    EXPECT_TRUE(Near(document.RenderImage(0, {2560, 1440}).pixelColor(1280, 1200), QColor(224, 32, 32)));
}

}  // namespace

TEST_F(DeckPresenterTest, EndOnADeckStillRenderingGoesToItsLastPageAtOnce) {
    // Pages at 1920x1080 take a while each: End comes long before the
    // rendering reaches the last page.
    Start();
    constexpr int kPages = 150;
    WriteColourPdf(Talk("long.pdf"), kPages, kWide, SlideColor);
    OpenDeck(Talk("long.pdf"));
    ASSERT_TRUE(PumpUntil([&] { return form->State.SlideNumber == 1; }, std::chrono::seconds(30)));
    // A precondition of everything below: with all pages already written, jumping to the end would
    // not need the deck's page count or a picture drawn ahead.
    ASSERT_TRUE(form->Decks->Busy()) << "the rendering ended before the test could jump";
    form->StartSlideShow(true);
    ASSERT_NE(form->RunningShow(), nullptr);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the number and the projector's picture
    // can be checked on the next lines without pumping, while page 150 can hardly be on disk yet.
    QApplication::sendEvent(form->RunningShow()->Projector(), &end);
    EXPECT_EQ(form->State.SlideNumber, kPages) << "End goes to the deck's last page, not the last rendered";
    const QImage& shown = form->RunningShow()->Projector()->Picture();
    EXPECT_TRUE(Near(shown.pixelColor(shown.width() / 2, shown.height() / 2), SlideColor(kPages), 24))
        << "the projector draws it from the PDF at once";
    // The renderer takes that page next: it is published before the pages
    // in between are written.
    const std::string last = CacheFolder() + "Slide" + std::to_string(kPages) + ".jpg";
    const std::string before = CacheFolder() + "Slide" + std::to_string(kPages - 1) + ".jpg";
    // Remembers a state that soon passes: page 150 is there and page 149 is not. It is sampled on
    // each round of the pump, since after the wait page 149 may have been written too.
    bool aheadOfTheRest = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (FileExists(last) && !FileExists(before)) aheadOfTheRest = true;
        return Near(CentreColor(dir.File("slide.jpg")), SlideColor(kPages), 24);
    }, std::chrono::seconds(30)));
    EXPECT_TRUE(aheadOfTheRest);
    // Home and a jump by number work the same way; the rendering still ends whole.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(form->RunningShow()->Projector(), &home);
    EXPECT_EQ(form->State.SlideNumber, 1);
    form->EndSlideShow();
    ASSERT_TRUE(WaitForDeck());
    // The jump changed the order of the rendering, so each file is looked for by number; a page
    // passed over would leave a gap that the last page alone does not show.
    for (int n = 1; n <= kPages; ++n) ASSERT_TRUE(FileExists(CacheFolder() + "Slide" + std::to_string(n) + ".jpg")) << n;
    EXPECT_EQ(form->Talk.LastSlide(), kPages);
}
