// Writes the program icon as PNG files for the icon theme: the same drawing
// the window shows, at each size named on the command line.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <string>

#include "Glyphs.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: make-icons OUTDIR SIZE...\n", stderr);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string out = argv[1];
    for (int i = 2; i < argc; ++i) {
        const int size = std::stoi(argv[i]);
        const std::string file = out + "/" + std::to_string(size) + "/kelvane.png";
        if (!ProgramIconImage(size).save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "make-icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
