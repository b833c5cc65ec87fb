// scale-once SRC DST W H: publishes SRC as DST at W x H once, as a publish does.
#include <cstdio>
#include <exception>

#include "Exceptions.h"
#include "Publish.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: scale-once SRC DST WIDTH HEIGHT\n");
        return 2;
    }
    try {
        ScaleJpegFile(argv[1], argv[2], StrToInt(argv[4]), StrToInt(argv[3]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
