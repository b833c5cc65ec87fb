// The presenter program: the main window, then the options dialog, then the
// event loop until the main window closes.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <malloc.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "About.h"
#include "Application.h"
#include "Exceptions.h"
#include "FileLocations.h"
#include "GuardedApplication.h"
#include "Files.h"
#include "Product.h"
#include "Signals.h"
#include "Slide.h"
#include "SystemLimits.h"

// The folders compiled in at configure time: a program started from the bin
// folder is an installed one.
#ifndef KELVANE_INSTALL_BINDIR
#define KELVANE_INSTALL_BINDIR ""
#endif
#ifndef KELVANE_EXAMPLES_DIR
#define KELVANE_EXAMPLES_DIR "examples"
#endif

namespace {

// An installed program has no rights to ports below 1024, so its server
// starts on this one until the options choose another.
constexpr const char* kInstalledDefaultPort = "8080";

constexpr const char* kUsage =
    "Usage: kelvane [--port N] [SLIDEFILE | DECK]\n"
    "Shows a numbered series of JPEG slides (Slide1.jpg, Slide2.jpg, ...) and publishes the slide\n"
    "on show as slide.jpg, with the viewer page default.htm, from its own web server.\n"
    "SLIDEFILE opens that slide's series at start, as if chosen with the slides button.\n"
    "It may also be a deck (.pdf, or .odp, .pptx, .ppt through LibreOffice): its pages are\n"
    "rendered into a series of slides in the cache folder.\n"
    "Demo slides to try: " KELVANE_EXAMPLES_DIR "/Slide1.jpg\n"
    "\n"
    "Where files live:\n"
    "Started from " KELVANE_INSTALL_BINDIR ", where it is installed, the program keeps its settings in\n"
    "$XDG_CONFIG_HOME/kelvane/kelvane.ini (default ~/.config/kelvane/kelvane.ini) and writes\n"
    "slide.jpg, default.htm and the capture files into $XDG_RUNTIME_DIR/kelvane/ (else\n"
    "~/.cache/kelvane/), a folder only the user can read, which its server serves; decks are\n"
    "cached in $XDG_CACHE_HOME/kelvane/ (default ~/.cache/kelvane/). Without a Port in the\n"
    "settings it serves on port 8080.\n"
    "Started from any other folder it keeps everything next to itself: the settings in the\n"
    "program's name with .ini (kelvane.ini), the published files, and decks in kelvane-cache/.\n"
    "Without a Port in the settings it serves on port 80.\n"
    "At start it prints the settings file and the folder of the published files.\n"
    "\n"
    "  --port N   serve on port N for this run (0 picks a free port); the settings keep theirs\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

bool IsPortNumber(const std::string& text) {
    int value = -1;
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && TryStrToInt(text, value) &&
           value >= 0 && value <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    std::string slideFile;
    std::string port;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kelvane %s\n", kVersionNumber);
            return 0;
        }
        if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
            port = arg == "--port" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(7);
            if (!IsPortNumber(port)) {
                std::fprintf(stderr, "kelvane: --port needs a port number from 0 to 65535\n%s", kUsage);
                return 2;
            }
            continue;
        }
        if (argv[i][0] != '-') slideFile = argv[i];
    }
    const FileLocations files = LocateFiles(ProgramPath(), KELVANE_INSTALL_BINDIR, LocationEnvironment::System());
    try {
        PrepareLocations(files);
    } catch (const Exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 1;
    }
    std::printf("Settings file: %s; published files: %s\n", files.settingsFile.c_str(), files.documentDir.c_str());
    std::fflush(stdout);
    // The slide show's pictures are tens of megabytes each. Served by mmap
    // at every size above 1 MiB (glibc would otherwise raise the threshold
    // after the first free), the ones the show drops go back to the system
    // instead of staying in the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    UseFastEventDispatcher();
    RaiseOpenFileLimit();
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName("Kelvane");

    PresenterEnvironment environment = PresenterEnvironment::System(files);
    environment.port = port;
    if (files.installed) environment.defaultPort = kInstalledDefaultPort;
    TForm1* main = CreateForm<TForm1>(environment);
    SetMainForm(main);
    TForm2* options = CreateForm<TForm2>(nullptr, *main);
    main->OptionsDialog = options;
    OnTerminationSignals(&app, [] { Guarded([] { MainForm()->Close(); }); });
    main->Show();
    if (!slideFile.empty() && !main->State.CaptureMode) {
        const std::string path = QFileInfo(QString::fromStdString(slideFile)).absoluteFilePath().toStdString();
        QTimer::singleShot(0, &app, [main, path] { Guarded([&] { main->OpenSeries(path); }); });
    }
    const int rc = QApplication::exec();
    FreeForm(options);
    FreeForm(main);
    return rc;
}
