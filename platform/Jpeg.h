#pragma once
// The JPEG picture class: holds a JPEG file in memory, draws it stretched
// into a bitmap, and encodes a bitmap as JPEG. Decoding and encoding go
// through libjpeg-turbo with the library's default settings.
#include <QRect>
#include <optional>
#include <string>

#include "Graphics.h"
#include "PictureLimits.h"

class TJPEGImage : public TGraphic {
public:
    // Reads the whole file and its header. Raises EFOpenError "Cannot open
    // file %s" or EJPEG "JPEG error #%d" (libjpeg's message code).
    void LoadFromFile(const std::string& path);
    // The same for a stream already in memory.
    void LoadFromBytes(std::string bytes);

    int Width() const override;
    int Height() const override;
    bool Grayscale() const { return grayscale_; }
    bool ProgressiveEncoding() const { return progressive_; }

    // Quality of SaveToFile/SaveToBytes on libjpeg's scale 1..100.
    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality) { quality_ = quality; }

    // Draws the whole picture onto the whole of `rect` of `target` (clipped
    // to the target), nearest neighbour without averaging: the pixel at
    // offset (x, y) in the rectangle takes source pixel (x*sw/W, y*sh/H).
    // A stored stream is decoded at full size, grayscale ones through a
    // palette of at most 236 colours, CMYK and YCCK ones converted to RGB.
    // Raises EJPEG on a fatal decode error.
    void StretchDraw(TBitmap& target, const QRect& rect) const;

    // The whole picture at full size, decoded as StretchDraw decodes it, so
    // that a canvas or an image control holding this graphic draws it.
    // Raises EJPEG on a fatal decode error.
    QImage ToImage() const override;

    // Makes a copy of `bitmap` the picture to encode; the stream is dropped.
    void Assign(const TBitmap& bitmap);

    // The encoded picture: an assigned bitmap is encoded (nothing for a zero
    // width or height); a loaded stream is returned as it was read.
    std::string SaveToBytes() const;
    // Replaces `path` atomically with SaveToBytes(); raises EFCreateError
    // "Cannot create file %s" (the old file is then left as it was).
    void SaveToFile(const std::string& path) const;

    // Turns off skipping of rows the stretch does not use, so tests can show
    // that skipping changes no output byte.
    void SetSkipUnusedRows(bool skip) { skipUnused_ = skip; }

private:
    void Clear();

    std::string data_;                 // the JPEG stream while one is loaded
    std::optional<TBitmap> bitmap_;    // the assigned picture otherwise
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
    int quality_ = kJpegDefaultQuality;
    bool skipUnused_ = true;
};
