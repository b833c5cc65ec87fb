#pragma once
// Labels: windowless-looking text drawn over the parent form's surface.
// TCustomLabel is the base (mouse enter/leave/click hooks for derived labels
// such as the hyperlink label); TLabel is the ordinary label; TRxLabel adds a
// drop shadow.
#include <string>

#include "Controls.h"

class QPainter;

class TCustomLabel : public TControl {
public:
    explicit TCustomLabel(TComponent* owner);
    ~TCustomLabel() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    // On: the label sizes itself to its text whenever text or font change.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    // On: the parent's surface shows through; off: filled with Color().
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);

    // Raised by the default hooks below.
    TNotifyEvent OnClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

    // Entry points from the widget, each already inside Guarded().
    virtual void MouseEnter();
    virtual void MouseLeave();
    // The left button pressed and released over the label.
    virtual void Click();

    // Draws the label; called from the widget's paint event.
    virtual void Paint(QPainter& painter);

protected:
    void FontChanged() override;
    void ColorChanged() override;
    // Size of the text with the current font, plus any decoration.
    virtual QSize TextExtent() const;
    void DrawText(QPainter& painter, const QRect& rect, TColor color) const;
    int AlignmentFlags() const;
    void AdjustSize();

private:
    std::string caption_;
    bool autoSize_ = true;
    bool transparent_ = false;
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
};

class TLabel : public TCustomLabel {
public:
    using TCustomLabel::TCustomLabel;
};

enum class TShadowPosition { spLeftTop, spRightBottom };
using enum TShadowPosition;

class TRxLabel : public TCustomLabel {
public:
    explicit TRxLabel(TComponent* owner);

    int ShadowSize() const { return shadowSize_; }
    void SetShadowSize(int size);
    TColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(TColor color);
    TShadowPosition ShadowPos() const { return shadowPos_; }
    void SetShadowPos(TShadowPosition pos);

    void Paint(QPainter& painter) override;

protected:
    QSize TextExtent() const override;

private:
    int shadowSize_ = 1;
    TColor shadowColor_ = clBtnHighlight;
    TShadowPosition shadowPos_ = spLeftTop;
};
