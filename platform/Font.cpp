/*
 * Holds font attributes and reports changes to the owner through OnChange, which typically leads
 * back to ToQFont() for the Qt equivalent. Setters stay silent when the value is unchanged, while
 * Assign() reports once in any case. The colour is not part of the QFont, so whoever draws must
 * read it separately.
 */
#include "Font.h"

#include <cstdlib>

void TFont::SetName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    Changed();
}

void TFont::SetHeight(int height) {
    if (height == height_) return;
    height_ = height;
    Changed();
}

void TFont::SetStyle(TFontStyles style) {
    if (style == style_) return;
    style_ = style;
    Changed();
}

void TFont::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    Changed();
}

// OnChange itself is not copied: each font keeps reporting to its own owner.
void TFont::Assign(const TFont& other) {
    name_ = other.name_;
    height_ = other.height_;
    style_ = other.style_;
    color_ = other.color_;
    Changed();
}

namespace {

// The windows are designed in Windows fonts; Liberation Sans has Arial's
// metrics, so texts fit the designed sizes.
void SubstituteWindowsFonts() {
    static const bool done = [] {
        const QStringList sans = {"Liberation Sans", "Arimo", "DejaVu Sans"};
        QFont::insertSubstitutions("MS Sans Serif", sans);
        QFont::insertSubstitutions("Arial", sans);
        return true;
    }();
    (void)done;
}

}  // namespace

QFont TFont::ToQFont() const {
    SubstituteWindowsFonts();
    QFont font(QString::fromStdString(name_));
    // Height -11 and 11 both give 11 pixels; 0 leaves Qt's default size.
    if (height_ != 0) font.setPixelSize(std::abs(height_));
    font.setBold(style_ & fsBold);
    font.setItalic(style_ & fsItalic);
    font.setUnderline(style_ & fsUnderline);
    font.setStrikeOut(style_ & fsStrikeOut);
    return font;
}
