// show-steps [--serve] DECK [STEPS] [JUMPS] [PAUSE_MS]: the presenter's window
// in this process, on the X display it is given (Xvfb with one screen: the
// show goes full screen on it). Opens DECK (make-show-deck's colour pages),
// waits for the whole deck, starts the slide show from slide 1 and posts keys
// to the show window. Each key is timed twice:
//   to the pixels   until the X server's pixel in the screen's middle shows
//                   the new page, read by a thread of this process on an X
//                   connection of its own (ScreenPixel.h), so it is seen the
//                   moment the server has it, while the presenter's thread
//                   may still be busy with the rest of the key's work;
//   handled         until the presenter's thread is done with the key
//                   (publishing slide.jpg and the live picture included):
//                   the next key waits for that;
//   sharp           until the show window starts painting the page drawn at
//                   the screen's size (a page not drawn yet is first shown
//                   from the deck's cached slide, which the pixel already
//                   counts as the new page).
// Measures:
//   step-paced   Right, then PAUSE_MS (default 400) for the presenter to talk
//   step-rapid   Right again as soon as the page is on the screen and the key
//                handled
//   jump         digits and Enter to a random page away from the one on show
//                (timed from the first digit), then PAUSE_MS
// and the process's memory (/proc/self/status) before the show and after 50
// paced steps. Prints "result" and "memory" lines.
// With --serve it times nothing: once slide 1 is on the screen it prints
// "ready" and runs the event loop until SIGTERM, for screen-steps to time it
// from outside as it times other programs.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "DeckOpener.h"
#include "Files.h"
#include "ScreenPixel.h"
#include "ShowWindow.h"
#include "Signals.h"
#include "Slide.h"
#include "SlideShow.h"

namespace {

using Clock = ScreenPixel::Clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The value in kB of one line of /proc/self/status, e.g. "VmRSS".
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

void PrintMemory(const char* when, int held) {
    std::printf("memory %s VmRSS %ld RssAnon %ld RssFile %ld RssShmem %ld VmHWM %ld kB; pictures held %d\n", when,
                StatusKb("VmRSS"), StatusKb("RssAnon"), StatusKb("RssFile"), StatusKb("RssShmem"), StatusKb("VmHWM"),
                held);
    std::fflush(stdout);
}

double Pick(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Times {
    std::vector<double> pixels, handled, sharp;
    int prepared = 0;  // keys whose page was drawn before they came
};

void PrintResult(const char* name, const Times& t) {
    std::printf("result %s n %zu p50 %.1f ms p95 %.1f ms max %.1f ms; handled p50 %.1f ms p95 %.1f ms; "
                "sharp p50 %.1f ms p95 %.1f ms; prepared before the key %d\n",
                name, t.pixels.size(), Pick(t.pixels, 0.5), Pick(t.pixels, 0.95),
                t.pixels.empty() ? 0.0 : *std::max_element(t.pixels.begin(), t.pixels.end()), Pick(t.handled, 0.5),
                Pick(t.handled, 0.95), Pick(t.sharp, 0.5), Pick(t.sharp, 0.95), t.prepared);
    std::fflush(stdout);
}

// Runs the event loop until `done`, sleeping between events as the program's
// own loop does (the worker preparing pictures keeps its core); a timer
// wakes it to look again at what no event announces.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QTimer tick;
    tick.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Looks for a page in the screen's middle on a thread of its own and wakes
// the presenter's loop when it has come.
class PixelWatch {
public:
    PixelWatch() : thread_([this] { Run(); }) {}
    ~PixelWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void Expect(int page, Clock::time_point start) {
        {
            std::lock_guard lock(mutex_);
            page_ = page;
            start_ = start;
            result_.reset();
        }
        wake_.notify_all();
    }
    // Milliseconds from the start to the page (-1: it never came), once known.
    std::optional<double> Result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    void Run() {
        ScreenPixel pixel;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || page_ != 0; });
            if (stop_) return;
            const int page = page_;
            const Clock::time_point start = start_;
            lock.unlock();
            const double ms = pixel.WaitFor(page, start, 10000);
            lock.lock();
            page_ = 0;
            result_ = ms;
            QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int page_ = 0;
    Clock::time_point start_;
    std::optional<double> result_;
    std::thread thread_;
};

// Whether the show window holds page `n` as drawn at the screen's size.
bool Sharp(TForm1& form, int n) {
    SlideShow* show = form.RunningShow();
    ShowWindow* projector = show->Projector();
    const QSize size = projector->size() * projector->devicePixelRatio();
    return form.State.SlideNumber == n && show->Pictures().Ready(n, size) &&
           projector->Picture().cacheKey() == show->Pictures().Picture(n, size).cacheKey();
}

// Notes when the show window starts painting the sharp page.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(TForm1& form) : form_(form) { form.RunningShow()->Projector()->installEventFilter(this); }

    void Expect(int page) {
        page_ = page;
        at_.reset();
    }
    std::optional<Clock::time_point> At() const { return at_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && page_ != 0 && !at_ && Sharp(form_, page_)) at_ = Clock::now();
        return false;
    }

private:
    TForm1& form_;
    int page_ = 0;
    std::optional<Clock::time_point> at_;
};

class Bench {
public:
    explicit Bench(TForm1& form) : form_(form), paints_(form) {}

    // Posts the keys to the show window; adds the times until `expected` is
    // on the screen and until the keys are handled. False when it never came.
    bool Keys(const std::vector<std::pair<int, QString>>& keys, int expected, Times& times) {
        QWidget* projector = form_.RunningShow()->Projector();
        const Clock::time_point start = Clock::now();
        watch_.Expect(expected, start);
        paints_.Expect(expected);
        for (const auto& [key, text] : keys) {
            QCoreApplication::postEvent(projector, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
            QCoreApplication::postEvent(projector, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
        }
        // The posted keys are delivered, and all their work done, in this call.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double handled = MsSince(start);
        PumpUntil([&] { return watch_.Result().has_value(); }, 20000);
        const std::optional<double> pixels = watch_.Result();
        if (!pixels || *pixels < 0) return false;
        if (!PumpUntil([&] { return paints_.At().has_value(); }, 20000)) return false;
        times.pixels.push_back(*pixels);
        times.handled.push_back(handled);
        times.sharp.push_back(std::chrono::duration<double, std::milli>(*paints_.At() - start).count());
        return true;
    }

    bool Prepared(int n) {
        ShowWindow* projector = form_.RunningShow()->Projector();
        return form_.RunningShow()->Pictures().Ready(n, projector->size() * projector->devicePixelRatio());
    }

private:
    TForm1& form_;
    PaintWatch paints_;
    PixelWatch watch_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    const int first = serve ? 2 : 1;
    if (argc < first + 1 || argc > first + 4) {
        std::fprintf(stderr, "usage: show-steps [--serve] DECK [STEPS] [JUMPS] [PAUSE_MS]\n");
        return 2;
    }
    const std::string deck = argv[first];
    const int steps = argc > first + 1 ? std::atoi(argv[first + 1]) : 100;
    const int jumps = argc > first + 2 ? std::atoi(argv[first + 2]) : 50;
    const int pause = argc > first + 3 ? std::atoi(argv[first + 3]) : 400;
    UseFastEventDispatcher();
    QApplication app(argc, argv);
    Application().SetExceptionHandler([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });
    QTemporaryDir program;
    WriteFileAtomic(program.filePath("kelvane.ini").toStdString(), "[Settings]\nPort=0\n");
    PresenterEnvironment env = PresenterEnvironment::System();
    env.programPath = program.filePath("kelvane").toStdString();
    TForm1* form = CreateForm<TForm1>(env);
    form->Show();

    QElapsedTimer opening;
    opening.start();
    form->OpenSeries(deck);
    const std::string cacheRoot = form->CacheRoot();
    if (!PumpUntil([&] { return form->State.SlideBase.rfind(cacheRoot, 0) == 0 && !form->Decks->Busy(); }, 600000)) {
        std::fprintf(stderr, "error: the deck did not open within 10 minutes\n");
        return 1;
    }
    const int last = form->Talk.LastSlide();
    QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("deck %d slides rendered in %.1f s; screen %dx%d (device pixel ratio %.1f), %d screen(s)\n", last,
                opening.elapsed() / 1000.0, screen->geometry().width(), screen->geometry().height(),
                screen->devicePixelRatio(), int(QGuiApplication::screens().size()));
    Settle(1000);
    PrintMemory("before-show", 0);

    ScreenPixel pixel;
    const Clock::time_point starting = Clock::now();
    form->StartSlideShow(false);
    if (!form->RunningShow() || !PumpUntil([&] { return pixel.PageInMiddle() == 1; }, 20000)) {
        ShowWindow* projector = form->RunningShow() ? form->RunningShow()->Projector() : nullptr;
        std::fprintf(stderr,
                     "error: the show did not put slide 1 on the screen (page seen: %d; deck \"%s\", slide %d; "
                     "show window %s, %dx%d, picture %dx%d)\n",
                     pixel.PageInMiddle(), form->Talk.Deck().c_str(), form->State.SlideNumber,
                     projector && projector->isVisible() ? "visible" : "not visible", projector ? projector->width() : 0,
                     projector ? projector->height() : 0, projector ? projector->Picture().width() : 0,
                     projector ? projector->Picture().height() : 0);
        return 1;
    }
    const QSize shown = form->RunningShow()->Projector()->size();
    std::printf("show started: slide 1 on the screen after %.1f ms; show window %dx%d\n", MsSince(starting),
                shown.width(), shown.height());
    Settle(pause);
    if (serve) {
        std::printf("ready\n");
        std::fflush(stdout);
        OnTerminationSignals(&app, [] { QCoreApplication::quit(); });
        QApplication::exec();
        PrintMemory("end", form->RunningShow() ? form->RunningShow()->Pictures().Held() : 0);
        if (form->RunningShow()) form->EndSlideShow();
        FreeForm(form);
        return 0;
    }

    Bench bench(*form);
    auto step = [&](Times& times, int settle) {
        const int n = form->State.SlideNumber;
        if (n >= last) return false;
        times.prepared += bench.Prepared(n + 1);
        if (!bench.Keys({{Qt::Key_Right, QString()}}, n + 1, times)) {
            std::fprintf(stderr, "error: slide %d never reached the screen\n", n + 1);
            return false;
        }
        if (settle > 0) Settle(settle);
        return true;
    };

    Times paced;
    for (int i = 0; i < steps && step(paced, pause); ++i)
        if (i + 1 == 50) PrintMemory("after-50-steps", form->RunningShow()->Pictures().Held());
    PrintResult("step-paced", paced);

    form->Talk.GoTo(1);
    Settle(pause);
    Times rapid;
    for (int i = 0; i < steps && step(rapid, 0); ++i) {
    }
    PrintResult("step-rapid", rapid);
    Settle(pause);

    std::mt19937 random(20241216);
    std::uniform_int_distribution<int> pick(1, last);
    Times jumpTimes;
    for (int i = 0; i < jumps; ++i) {
        const int from = form->State.SlideNumber;
        int to = pick(random);
        while (std::abs(to - from) <= 1) to = pick(random);
        jumpTimes.prepared += bench.Prepared(to);
        std::vector<std::pair<int, QString>> keys;
        for (const QChar digit : QString::number(to)) keys.push_back({Qt::Key_0 + digit.digitValue(), QString(digit)});
        keys.push_back({Qt::Key_Return, QStringLiteral("\r")});
        if (!bench.Keys(keys, to, jumpTimes)) {
            std::fprintf(stderr, "error: the jump to slide %d never reached the screen\n", to);
            break;
        }
        Settle(pause);
    }
    PrintResult("jump", jumpTimes);
    PrintMemory("end", form->RunningShow()->Pictures().Held());
    form->EndSlideShow();
    FreeForm(form);
    return 0;
}
