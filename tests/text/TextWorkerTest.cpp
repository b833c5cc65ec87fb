// The worker thread: newest job first, one of each version, cancelling,
// stopping while OCR runs, PDF jobs, and OCR off or without language data.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "PdfText.h"
#include "TestSupport.h"
#include "TextFixtures.h"
#include "TextWorker.h"

namespace {

using namespace std::chrono_literals;

// What the worker handed back, in order, and a gate the first result waits
// at, so the test can queue jobs behind a busy worker.
struct Results {
    // Guards the fields below, since the callback runs on the worker's thread while the test waits
    // on its own. The callback holds it from the first push to the last, so a test that sees a
    // version through WaitFor also finds its text, slide and policy at the same index.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> versions;
    std::vector<SlideText> texts;
    std::vector<int> slides;
    std::vector<int> policies;
    // Open unless a test closes it; closing it before the worker is created means no result can
    // slip through first.
    bool gateOpen = true;
    size_t arrived = 0;  // results that reached the gate

    // The returned function keeps a pointer to this object, so Results must outlive the worker.
    // The tests declare it before the worker, which is therefore destroyed first.
    TextWorker::Done Done() {
        return [this](const std::string& version, const SlideText& text, int slide) {
            std::unique_lock lock(mutex);
            // Counted before the gate, so WaitArrived can see a result that is still held there
            // and not yet in `versions`.
            ++arrived;
            changed.notify_all();
            // Waiting releases the mutex, so the test can still call WaitArrived and Open while
            // the worker's thread is parked here.
            changed.wait(lock, [this] { return gateOpen; });
            versions.push_back(version);
            texts.push_back(text);
            slides.push_back(slide);
            // Asked from inside the callback, so this is the policy of the thread that delivers
            // the result. The -1 remains if the query fails, and then the SCHED_IDLE checks fail
            // too.
            int policy = -1;
            sched_param param{};
            pthread_getschedparam(pthread_self(), &policy, &param);
            policies.push_back(policy);
            changed.notify_all();
        };
    }
    bool WaitArrived(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return arrived >= count; });
    }
    // Returns false on timeout. It is satisfied by `count` or more results, so a test that must
    // rule out extra ones has to check the list itself.
    bool WaitFor(size_t count, std::chrono::seconds timeout = 60s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return versions.size() >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return versions.size();
    }
};

// Page indexes in jobs start at 0 but the printed numbers at 1: a job for page 1 must read "Page
// number 2". The file is always deck.pdf, so a second call with the same directory overwrites the
// first deck.
std::string DeckPdf(const TempDir& dir, int pages) {
    std::vector<fixture::PdfPage> list;
    for (int i = 0; i < pages; ++i) {
        fixture::PdfPage page;
        page.content = "BT /F1 30 Tf 60 300 Td (Page number " + std::to_string(i + 1) + ") Tj ET";
        list.push_back(page);
    }
    const std::string path = dir.File("deck.pdf");
    WriteFileBytes(path, fixture::Pdf(list));
    return path;
}

// `page` selects what is read, while `slide` is only expected back unchanged; the tests give them
// different values so that a mix-up shows.
TextJob PdfJob(const std::string& version, const std::string& pdf, int page, int slide) {
    TextJob job;
    job.version = version;
    job.pdf = pdf;
    job.page = page;
    job.slide = slide;
    return job;
}

TextJob OcrJob(const std::string& version, const std::string& jpeg, int slide = 0) {
    TextJob job;
    job.version = version;
    job.jpeg = std::make_shared<const std::string>(jpeg);
    job.slide = slide;
    return job;
}

// A slide dense with small text: recognition takes a good while.
std::string DenseSlide() {
    // A line takes 24 + 12 = 36 pixels, so from a top of 20 the 26 lines end at 20 + 26 * 36 =
    // 956, inside the 1080 pixel height.
    fixture::Slide slide{"Liberation Sans", 24, Qt::black, Qt::white, {}};
    for (int i = 0; i < 26; ++i)
        slide.lines.push_back("Line " + QString::number(i) +
                              " of a long slide with many words that keep the recogniser busy for quite a while");
    slide.top = 20;
    slide.left = 20;
    return fixture::Jpeg(fixture::Paint(slide));
}

TEST(TextWorker, ReadsPdfPagesOnAnIdleThreadAndPassesTheSlideBack) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 3);
    Results results;
    TextWorker worker("", results.Done());
    worker.Submit(PdfJob("v-page-2", pdf, 1, 7));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.versions[0], "v-page-2");
    EXPECT_EQ(results.slides[0], 7);
    // The comparison with a direct read covers the whole SlideText, boxes included if its equality
    // does; the plain text below makes sure that the two are not merely both empty.
    EXPECT_EQ(results.texts[0], PdfText(pdf).Page(1));
    EXPECT_EQ(PlainText(results.texts[0]), "Page number 2\n");
    EXPECT_EQ(results.policies[0], SCHED_IDLE);
}

TEST(TextWorker, NewestFirstEachVersionOnceAndCancelledOnesDropped) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 6);
    Results results;
    results.gateOpen = false;
    TextWorker worker("", results.Done());
    worker.Submit(PdfJob("v1", pdf, 0, 1));
    // v1 is being handed back and waits at the gate; the rest queue up.
    ASSERT_TRUE(results.WaitArrived(1));
    worker.Submit(PdfJob("v2", pdf, 1, 2));
    worker.Submit(PdfJob("v3", pdf, 2, 3));
    worker.Submit(PdfJob("v4", pdf, 3, 4));
    worker.Submit(PdfJob("v2", pdf, 4, 5));  // again: moves to the front with its new page
    worker.Submit(PdfJob("v5", pdf, 5, 6));
    worker.Cancel("v3");
    // Cancelling a version that was never submitted must leave the queue as it is.
    worker.Cancel("unknown");
    results.Open();
    ASSERT_TRUE(results.WaitFor(4));
    std::this_thread::sleep_for(300ms);  // nothing more comes
    // v1 was already at the gate. Behind it the order from the newest is v5, v2 (resubmitted), v4,
    // with v3 cancelled. The second v2 asked for page index 4, hence slide 5 and "Page number 5".
    EXPECT_EQ(results.versions, (std::vector<std::string>{"v1", "v5", "v2", "v4"}));
    EXPECT_EQ(results.slides, (std::vector<int>{1, 6, 5, 4}));
    EXPECT_EQ(PlainText(results.texts[2]), "Page number 5\n");
}

TEST(TextWorker, KeepsTheLastPdfOpenForTheNextJobOfThatPath) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 2);
    Results results;
    TextWorker worker("", results.Done());
    worker.Submit(PdfJob("a", pdf, 0, 1));
    ASSERT_TRUE(results.WaitFor(1));
    // The file is gone; only the document still open can give page 2.
    ASSERT_EQ(std::remove(pdf.c_str()), 0);
    worker.Submit(PdfJob("b", pdf, 1, 2));
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(PlainText(results.texts[1]), "Page number 2\n");
    // Another path is opened afresh: a missing one gives empty text.
    worker.Submit(PdfJob("c", dir.File("other.pdf"), 0, 3));
    ASSERT_TRUE(results.WaitFor(3));
    EXPECT_TRUE(results.texts[2].Empty());
}

TEST(TextWorker, OpensAgainAPdfWrittenAnewAtTheSamePath) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 2);
    Results results;
    TextWorker worker("", results.Done());
    worker.Submit(PdfJob("a", pdf, 1, 1));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(PlainText(results.texts[0]), "Page number 2\n");
    fixture::PdfPage page;
    page.content = "BT /F1 30 Tf 60 300 Td (A new deck) Tj ET";
    fixture::PdfPage other;
    other.content = "BT /F1 30 Tf 60 300 Td (Its second page) Tj ET";
    // Written under another name and renamed over the deck, so the path leads to a different file
    // while the worker may still hold the old one open. Both jobs ask for page index 1, so a stale
    // document would answer "Page number 2" again.
    WriteFileBytes(pdf + ".new", fixture::Pdf({page, other}));
    ASSERT_EQ(std::rename((pdf + ".new").c_str(), pdf.c_str()), 0);
    worker.Submit(PdfJob("b", pdf, 1, 2));
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(PlainText(results.texts[1]), "Its second page\n");
}

TEST(TextWorker, ReadsPicturesWithOcr) {
    Results results;
    TextWorker worker("eng", results.Done());
    const fixture::Slide slide{"Liberation Sans", 40, Qt::black, Qt::white, {"Hello from the worker"}};
    worker.Submit(OcrJob("pic", fixture::Jpeg(fixture::Paint(slide)), 4));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(PlainText(results.texts[0]), "Hello from the worker\n");
    EXPECT_EQ(results.slides[0], 4);
    EXPECT_EQ(results.policies[0], SCHED_IDLE);
}

// Captures what the worker writes on standard output while alive.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    std::string Text() const { return captured_.str(); }

private:
    // Must stay declared before `previous_`, whose initialiser already uses this stream's buffer.
    std::ostringstream captured_;
    std::streambuf* previous_;
};

struct NoOcrCase {
    const char* languages;
    const char* says;  // in the line on standard output; nothing printed when empty
};

// Follows the order of the cases in INSTANTIATE_TEST_SUITE_P; a further case needs a name here or
// the index runs past the array. The language strings can't serve as names, because gtest accepts
// only letters, digits and underscores.
std::string NoOcrName(size_t index) {
    const char* names[] = {"Off", "Missing", "Invalid"};
    return names[index];
}

class TextWorkerWithoutOcr : public ::testing::TestWithParam<NoOcrCase> {};

TEST_P(TextWorkerWithoutOcr, PictureJobsGiveEmptyTextAndOneLineSaysWhy) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 1);
    const std::string jpeg = fixture::Jpeg(fixture::Paint({"Liberation Sans", 40, Qt::black, Qt::white, {"Some text"}}));
    Results results;
    std::string printed;
    {
        // Declared before the worker, so output is captured from its construction on and std::cout
        // is restored only after the worker is gone.
        CoutCapture capture;
        TextWorker worker(GetParam().languages, results.Done());
        worker.Submit(OcrJob("p1", jpeg));
        ASSERT_TRUE(results.WaitFor(1));
        // A second picture job shows that the message is not repeated for each picture.
        worker.Submit(OcrJob("p2", jpeg));
        ASSERT_TRUE(results.WaitFor(2));
        worker.Submit(PdfJob("d1", pdf, 0, 1));
        ASSERT_TRUE(results.WaitFor(3));
        printed = capture.Text();
    }
    EXPECT_TRUE(results.texts[0].Empty());
    EXPECT_TRUE(results.texts[1].Empty());
    EXPECT_EQ(PlainText(results.texts[2]), "Page number 1\n");
    if (*GetParam().says == 0) {
        EXPECT_EQ(printed, "");
    } else {
        // One newline, and it is the last character: the output is a single complete line.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_EQ(printed.back(), '\n');
        EXPECT_NE(printed.find(GetParam().says), std::string::npos) << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextWorkerWithoutOcr,
                         ::testing::Values(NoOcrCase{"", ""}, NoOcrCase{"xxx", "tesseract-ocr-xxx"},
                                           NoOcrCase{"../etc", "OcrLanguages"}),
                         [](const auto& info) { return NoOcrName(info.index); });

TEST(TextWorker, CancelStopsTheRecognitionInProgress) {
    const TempDir dir;
    const std::string pdf = DeckPdf(dir, 1);
    Results results;
    TextWorker worker("eng", results.Done());
    worker.Submit(OcrJob("dense", DenseSlide()));
    // Gives the worker time to start recognising; cancelled earlier, the job would merely be
    // dropped from the queue. Recognition must also last longer than this, or "dense" would be
    // delivered and the list below would differ.
    std::this_thread::sleep_for(500ms);
    worker.Cancel("dense");
    worker.Submit(PdfJob("after", pdf, 0, 2));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.versions, (std::vector<std::string>{"after"}));
    EXPECT_EQ(PlainText(results.texts[0]), "Page number 1\n");
}

TEST(TextWorker, DestroyedWhileRecognisingReturnsWithoutAResult) {
    Results results;
    // An optional lets the test destroy the worker at a chosen moment and time it.
    std::optional<TextWorker> worker;
    worker.emplace("eng", results.Done());
    worker->Submit(OcrJob("dense", DenseSlide()));
    // Still queued when the worker is destroyed, so waiting jobs must be given up as well as the
    // running one.
    worker->Submit(OcrJob("waiting", DenseSlide()));
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    worker.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The time is only reported; no limit is checked.
    std::cout << "the worker stopped "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after it was told\n";
    EXPECT_EQ(results.Count(), 0u);
}

}  // namespace
