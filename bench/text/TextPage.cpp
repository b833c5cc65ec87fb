// Reads the text of PDF pages with PdfText as a whole process, to time it
// beside `pdftotext -f N -l N`. Prints the plain text.
// Usage: text-page FILE.pdf PAGE   (from 1)   or   text-page FILE.pdf all
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PdfText.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: text-page FILE.pdf PAGE|all\n");
        return 2;
    }
    PdfText pdf(argv[1]);
    if (!pdf.Ok()) return 1;
    const bool all = std::strcmp(argv[2], "all") == 0;
    const int first = all ? 0 : std::atoi(argv[2]) - 1;
    const int last = all ? pdf.Pages() - 1 : first;
    for (int page = first; page <= last; ++page) std::fputs(PlainText(pdf.Page(page)).c_str(), stdout);
    return 0;
}
