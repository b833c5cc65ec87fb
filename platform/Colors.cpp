/*
 * Converts between colour values and QColor, looking system colours up in the application palette
 * on each call, so a palette change shows at the next conversion.
 */
#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// The palette entry that stands for a system colour index.
QColor SystemColor(uint8_t index) {
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case 5: return palette.color(QPalette::Base);
    case 8: return palette.color(QPalette::Text);
    case 13: return palette.color(QPalette::Highlight);
    case 14: return palette.color(QPalette::HighlightedText);
    case 15: return palette.color(QPalette::Button);
    case 16: return palette.color(QPalette::Dark);
    case 17: return palette.color(QPalette::Disabled, QPalette::Text);
    case 18: return palette.color(QPalette::ButtonText);
    case 20: return palette.color(QPalette::Light);
    case 23: return palette.color(QPalette::ToolTipText);
    case 24: return palette.color(QPalette::ToolTipBase);
    default: return palette.color(QPalette::Window);
    }
}

}  // namespace

TColor ColorToRGB(TColor color) {
    // For example clBtnFace, 0xFF00000F, has index 15 and gives the palette's Button colour.
    // clNone and clDefault are not system codes: masked below, they become white and black, so a
    // caller must handle them before converting.
    if ((color & 0xFF000000u) == clSystemColor) return FromQColor(SystemColor(uint8_t(color & 0xFF)));
    return color & 0x00FFFFFFu;
}

QColor ToQColor(TColor color) {
    const TColor rgb = ColorToRGB(color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

TColor FromQColor(const QColor& color) {
    return RGB(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()));
}
