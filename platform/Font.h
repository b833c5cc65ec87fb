#pragma once
// A font description: name, height, style and colour, with a change event
// so the control that owns it can update itself.
#include <QFont>
#include <functional>
#include <string>

#include "Colors.h"

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

class TFont {
public:
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    // As in the class library: a negative height is the character height in
    // pixels, a positive one the cell height; both become the pixel size.
    int Height() const { return height_; }
    void SetHeight(int height);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    // Copies every attribute and reports one change.
    void Assign(const TFont& other);
    QFont ToQFont() const;

    // Called after each change; set by the owning control.
    std::function<void()> OnChange;

private:
    void Changed() const {
        if (OnChange) OnChange();
    }

    std::string name_ = "Sans Serif";
    int height_ = -11;
    TFontStyles style_ = 0;
    TColor color_ = clWindowText;
};
