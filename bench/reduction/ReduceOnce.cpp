// reduce-once IN OUT BOXW BOXH
//
// One live rendition (JpegFitRecode at the live settings) of the JPEG file
// IN into a BOXW x BOXH box, written to OUT: a whole process to measure
// with /usr/bin/time (peak memory), and how the benchmark makes the live
// versions it reduces. It uses only what the shim offered before the tent
// filter, so it also builds against that shim (bench/README.md).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files.h"
#include "JpegShim.h"
#include "LiveRendition.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: reduce-once IN OUT BOXW BOXH\n");
        return 2;
    }
    const std::string in = ReadWholeFile(argv[1]);
    JpegFitOptions options;
    options.boxWidth = std::atoi(argv[3]);
    options.boxHeight = std::atoi(argv[4]);
    options.quality = kLiveQuality;
    options.fullChroma = kLiveFullChroma;
    JpegBuffer out;
    int width = 0, height = 0;
    const int code = JpegFitRecode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), options, &out, &width, &height);
    if (code != 0) {
        std::fprintf(stderr, "reduce-once: JPEG error #%d\n", code);
        return 1;
    }
    FILE* file = std::fopen(argv[2], "wb");
    const bool written = file && std::fwrite(out.data, 1, out.size, file) == out.size;
    if (file) std::fclose(file);
    std::free(out.data);
    return written ? 0 : 1;
}
