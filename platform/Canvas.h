#pragma once
// The drawing surface handed to paint handlers: a brush and pen colour,
// rectangle fills and picture drawing over a QPainter. Drawing is clipped
// by the painter (to the client area and the region being repainted).
#include <QPainter>
#include <memory>

#include "Colors.h"
#include "Exceptions.h"
#include "Graphics.h"
#include "Types.h"

inline constexpr const char* SNoCanvasHandle = "Canvas does not allow drawing";

struct TBrush {
    TColor Color = clWhite;
};
struct TPen {
    TColor Color = clBlack;
};

class TCanvas {
public:
    // A canvas with no surface; drawing raises until one is attached.
    TCanvas() = default;
    // A canvas over a bitmap's pixels, drawing until the canvas goes.
    explicit TCanvas(TBitmap& bitmap);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TBrush& Brush() { return brush_; }
    TPen& Pen() { return pen_; }

    // Fills left <= x < right, top <= y < bottom with the brush colour.
    void FillRect(const TRect& rect);
    // Draws the graphic with its top-left corner at (x, y), unscaled.
    void Draw(int x, int y, const TGraphic& graphic);
    // Draws the graphic scaled to fill the rectangle (nearest pixel).
    void StretchDraw(const TRect& rect, const TGraphic& graphic);

    bool Active() const { return painter_ != nullptr; }
    // The painter under the canvas, for drawing this class does not wrap.
    QPainter& Painter();

    // Used by forms around a paint event: the painter is theirs.
    void Attach(QPainter* painter) { painter_ = painter; }
    void Detach() { painter_ = nullptr; }

private:
    TBrush brush_;
    TPen pen_;
    QPainter* painter_ = nullptr;
    std::unique_ptr<QPainter> own_;  // set when drawing onto a bitmap
};
