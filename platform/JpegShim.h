#pragma once
// The only code that calls libjpeg. libjpeg reports fatal errors by longjmp,
// so these functions hold the setjmp, release everything on the error path
// and return libjpeg's message code (0 for success). They never throw, and
// the callbacks they take must not throw either.
#include <cstddef>
#include <cstdint>

struct JpegHeaderInfo {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
};

// Reads the header of an in-memory JPEG stream.
int JpegReadHeaderInfo(const uint8_t* data, size_t size, JpegHeaderInfo* info);

// Receives decoded rows in order. `NextRow` names the next source row the
// sink wants (the picture's height when it wants no more); `Row` gets that
// row as `components` samples per pixel, which are indexes into `colormap`
// (one array per output component) when the picture was quantised. Grey
// streams give one sample, colour streams three (RGB; CMYK and YCCK
// streams are converted, inverted CMYK marked by Adobe's APP14 included).
struct JpegRowSink {
    virtual int NextRow() noexcept = 0;
    virtual void Row(const uint8_t* samples, int components, uint8_t* const* colormap) noexcept = 0;

protected:
    ~JpegRowSink() = default;
};

struct JpegDecodeOptions {
    bool quantize = false;     // quantise a grayscale stream to an 8-bit picture with a palette
    int quantizeColors = 236;  // most colours of that palette
    bool skipUnused = true;    // skip rows the sink does not want when that cannot change the others
    int scaleNum = 8;          // decode at scaleNum/8 of the size (libjpeg's scaled decoding)
};

// Decodes at full size with libjpeg's default decoder settings.
int JpegDecodeRows(const uint8_t* data, size_t size, const JpegDecodeOptions& options, JpegRowSink& sink);

// Hands out rows of 24-bit RGB pixels to the encoder.
struct JpegRowSource {
    virtual const uint8_t* Row(int y) noexcept = 0;

protected:
    ~JpegRowSource() = default;
};

// An encoded stream in memory from malloc; the caller frees `data` with free().
struct JpegBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Encodes width x height RGB pixels with jpeg_set_defaults and then
// jpeg_set_quality(quality, force baseline).
// `fullChroma` keeps colour at full resolution (4:4:4) instead of 4:2:0.
int JpegEncodeRgb(int width, int height, int quality, JpegRowSource& source, JpegBuffer* out,
                  bool fullChroma = false);

struct JpegStretchOptions {
    int width = 0;             // of the target; 0 or less encodes nothing
    int height = 0;
    int quality = 90;
    int grayscaleColors = 0;   // quantise grayscale streams to this many colours (0: do not)
    bool skipUnused = true;    // skip source rows no target row uses where that changes nothing
};

// Decodes a stream at full size with the decoder defaults (CMYK and YCCK
// made RGB as in JpegDecodeRows) and encodes its nearest-neighbour stretch,
// target pixel (x, y) taking source pixel (x*sw/width, y*sh/height), as RGB
// with the settings of JpegEncodeRgb.
// Each target row goes to the encoder as soon as it is made, so no whole
// picture is ever held. For an empty target the decoder is still started
// (a stream that cannot start decoding fails) and `out` stays empty.
int JpegStretchRecode(const uint8_t* data, size_t size, const JpegStretchOptions& options, JpegBuffer* out);

// The largest size with a w x h picture's aspect ratio that fits a
// boxW x boxH box, never larger than the picture; at least 1x1. All four
// must be positive.
void JpegFitSize(int w, int h, int boxW, int boxH, int* width, int* height);

// The n of the n/8 scaled decode JpegFitRecode reduces a width x height
// picture to targetWidth x targetHeight with. Where the target is exactly
// n/8 of the picture both ways, that scale alone makes it: a sharp
// reduction centred on each target pixel, and the fastest. Otherwise the
// smallest scale that keeps `margin` decoded pixels per target pixel both
// ways for the tent filter, or 8 (full size) when none does: scaled
// decoding cuts fine detail block by block, where the tent passes little
// of it. Only 1, 2 and 4 there: libjpeg-turbo has SIMD code for those and
// full size, and its other scales take longer than full size.
int JpegFitDecodeScale(int width, int height, int targetWidth, int targetHeight, int margin);

struct JpegFitOptions {
    int boxWidth = 1920;       // the largest size of the result; the
    int boxHeight = 1080;      // picture's aspect ratio is kept
    int quality = 90;
    bool fullChroma = false;   // 4:4:4 instead of 4:2:0: sharper coloured text, larger files
    // libjpeg's scaled decoding cuts fine detail block by block, so it is
    // used only as far as it leaves at least this many decoded pixels per
    // target pixel both ways (chosen in bench/README.md, "Reduction filter").
    int decodeMargin = 2;
};

// Decodes a stream and encodes it at the largest size that fits the box
// without enlarging it (aspect ratio kept). A picture whose result is
// exactly n/8 of it both ways is reduced by libjpeg's scaled decoding
// alone; any other larger one by a tent filter two target pixels wide,
// centred on each target pixel, after libjpeg's scaled decoding where that
// leaves `decodeMargin` decoded pixels per target pixel. Row by row, so no
// whole picture is held. Grey, CMYK and YCCK streams come out as RGB.
// `width` and `height` receive the result's size.
int JpegFitRecode(const uint8_t* data, size_t size, const JpegFitOptions& options, JpegBuffer* out, int* width,
                  int* height);
// The same for RGB rows (`source`, width * 3 bytes each, read in order):
// reduced by the tent when larger than the box, else encoded as they are.
int JpegFitEncodeRgb(int width, int height, const JpegFitOptions& options, JpegRowSource& source, JpegBuffer* out,
                     int* outWidth, int* outHeight);
