// The presenter program: the main window, then the options dialog, then the
// event loop until the main window closes.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "About.h"
#include "Application.h"
#include "Product.h"
#include "Signals.h"
#include "Slide.h"
#include "SystemLimits.h"

namespace {

constexpr const char* kUsage =
    "Usage: kelvane [SLIDEFILE | DECK]\n"
    "Shows a numbered series of JPEG slides (Slide1.jpg, Slide2.jpg, ...) and publishes the slide\n"
    "on show as slide.jpg, with the viewer page default.htm, from its own web server.\n"
    "SLIDEFILE opens that slide's series at start, as if chosen with the slides button.\n"
    "It may also be a deck (.pdf, or .odp, .pptx, .ppt through LibreOffice): its pages are\n"
    "rendered into a series of slides in the cache folder.\n"
    "Settings live in kelvane.ini next to the program.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
    std::string slideFile;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("kelvane %s\n", kVersionNumber);
            return 0;
        }
        if (argv[i][0] != '-') slideFile = argv[i];
    }
    UseFastEventDispatcher();
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvane");

    TForm1* main = CreateForm<TForm1>();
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
