// deck-first-slide DECK [RUNS]: the presenter's window (offscreen) opens DECK
// with an empty cache RUNS times; prints the median time from the choice to
// the first slide on show and published, to the whole deck rendered, and to
// the reopening of the then complete cache.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Application.h"
#include "DeckOpener.h"
#include "Files.h"
#include "Slide.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Sleeps between events as the program's event loop does (the worker's
// queued calls wake it), so the window's thread takes no core from the worker.
void PumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deck-first-slide DECK [RUNS]\n");
        return 2;
    }
    const std::string deck = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseFastEventDispatcher();
    QApplication app(argc, argv);
    Application().SetExceptionHandler([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });
    QTemporaryDir program;
    WriteFileAtomic(program.filePath("kelvane.ini").toStdString(), "[Settings]\nPort=0\n");
    PresenterEnvironment env = PresenterEnvironment::System();
    env.programPath = program.filePath("kelvane").toStdString();

    std::vector<double> first, whole, reopen;
    for (int run = 0; run < runs; ++run) {
        // Each run a window of its own over an empty cache folder.
        QTemporaryDir cache;
        PresenterEnvironment fresh = env;
        fresh.files.cacheRoot = cache.path().toStdString() + "/";
        TForm1* form = CreateForm<TForm1>(fresh);
        form->Show();
        const std::string cacheRoot = form->CacheRoot();
        QElapsedTimer timer;
        timer.start();
        form->OpenSeries(deck);
        PumpUntil([&] { return form->State.SlideBase.rfind(cacheRoot, 0) == 0 && form->State.SlideNumber == 1; });
        first.push_back(timer.nsecsElapsed() / 1e6);
        PumpUntil([&] { return !form->Decks->Busy(); });
        whole.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        form->OpenSeries(deck);
        reopen.push_back(timer.nsecsElapsed() / 1e6);
        if (form->Decks->Busy()) std::fprintf(stderr, "error: the complete cache was not reused\n");
        FreeForm(form);
    }
    std::fprintf(stderr, "first-slide-ms %.1f whole-deck-ms %.1f reopen-ms %.1f (median of %d)\n", Median(first),
                 Median(whole), Median(reopen), runs);
    return 0;
}
