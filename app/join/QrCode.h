#pragma once
// QR codes for the join window, encoded by libqrencode.
#include <QImage>
#include <string>
#include <vector>

// The modules of one QR code, without its quiet zone.
class QrCode {
public:
    // Error correction M in 8-bit mode, the smallest version that holds
    // `text`; raises Exception when no version does.
    static QrCode Encode(const std::string& text);

    int Size() const { return size_; }  // modules per side
    bool Dark(int x, int y) const { return dark_[static_cast<size_t>(y) * size_ + x]; }

private:
    int size_ = 0;
    std::vector<bool> dark_;
};

// The quiet zone the QR standard asks for, in modules on each side.
inline constexpr int kQrQuietZone = 4;

// The code with its quiet zone, black on white, each module a square of
// `modulePixels` whole pixels.
QImage RenderQrCode(const QrCode& code, int modulePixels);

// The largest whole module size at which the code and its quiet zone fit
// into a square of `side` pixels; at least 1.
int QrModulePixels(const QrCode& code, int side);
