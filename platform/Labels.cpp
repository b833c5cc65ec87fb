/*
 * Puts text labels on screen as Qt widgets and turns mouse events into the labels' notify events.
 * Each label creates its own LabelWidget and the two refer to each other: paint, enter, leave and
 * click run from the widget through Guarded into the label's virtual methods. Setters store their
 * value and then repaint, re-measure or both. Measuring goes through the virtual TextExtent, so a
 * shadow enlarges an auto-sized label without sizing code of its own.
 */
#include "Labels.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "Application.h"

namespace {

class LabelWidget : public QWidget {
public:
    TCustomLabel* label = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!label) return;
        QPainter painter(this);
        Guarded([&] { label->Paint(painter); });
    }
    void enterEvent(QEnterEvent*) override {
        if (label) Guarded([&] { label->MouseEnter(); });
    }
    void leaveEvent(QEvent*) override {
        if (label) Guarded([&] { label->MouseLeave(); });
    }
    // Another button pressed while the left is held clears the flag, so the left release that
    // follows is no click.
    void mousePressEvent(QMouseEvent* e) override { pressed_ = e->button() == Qt::LeftButton; }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt keeps sending the mouse to the widget where the press began, so the release may lie
        // outside it; dragging off the label cancels the click.
        const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
        pressed_ = false;
        if (click && label) Guarded([&] { label->Click(); });
    }

private:
    bool pressed_ = false;
};

}  // namespace

TCustomLabel::TCustomLabel(TComponent* owner) : TControl(owner, new LabelWidget) {
    static_cast<LabelWidget*>(Widget())->label = this;
    SetBounds(0, 0, 65, 17);
    AdjustSize();
}

// The widget is still there while the base class is torn down; with a null pointer its handlers do
// nothing instead of calling a partly destroyed label.
TCustomLabel::~TCustomLabel() { static_cast<LabelWidget*>(Widget())->label = nullptr; }

void TCustomLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    AdjustSize();
    Invalidate();
}

void TCustomLabel::SetAutoSize(bool on) {
    autoSize_ = on;
    AdjustSize();
}

void TCustomLabel::SetTransparent(bool on) {
    transparent_ = on;
    Invalidate();
}

void TCustomLabel::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout layout) {
    layout_ = layout;
    Invalidate();
}

void TCustomLabel::MouseEnter() { OnMouseEnter(this); }
void TCustomLabel::MouseLeave() { OnMouseLeave(this); }
void TCustomLabel::Click() { OnClick(this); }

void TCustomLabel::FontChanged() {
    TControl::FontChanged();
    AdjustSize();
}

void TCustomLabel::ColorChanged() { Invalidate(); }

QSize TCustomLabel::TextExtent() const {
    const QFontMetrics metrics(Font().ToQFont());
    return QSize(metrics.horizontalAdvance(QString::fromStdString(caption_)), metrics.height());
}

void TCustomLabel::AdjustSize() {
    if (!autoSize_) return;
    const QSize size = TextExtent();
    SetBounds(Left(), Top(), size.width(), size.height());
}

int TCustomLabel::AlignmentFlags() const {
    int flags = Qt::TextSingleLine;
    flags |= alignment_ == taCenter ? Qt::AlignHCenter : alignment_ == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    flags |= layout_ == tlCenter ? Qt::AlignVCenter : layout_ == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
    return flags;
}

void TCustomLabel::DrawText(QPainter& painter, const QRect& rect, TColor color) const {
    painter.setFont(Font().ToQFont());
    painter.setPen(ToQColor(color));
    painter.drawText(rect, AlignmentFlags(), QString::fromStdString(caption_));
}

void TCustomLabel::Paint(QPainter& painter) {
    const QRect r = Widget()->rect();
    if (!transparent_) painter.fillRect(r, ToQColor(Color()));
    DrawText(painter, r, Enabled() ? Font().Color() : clGrayText);
}

// While the base constructor runs, virtual calls stop at TCustomLabel::TextExtent, so the size is
// taken again here to include the shadow.
TRxLabel::TRxLabel(TComponent* owner) : TCustomLabel(owner) { AdjustSize(); }

void TRxLabel::SetShadowSize(int size) {
    shadowSize_ = std::max(size, 0);
    AdjustSize();
    Invalidate();
}

void TRxLabel::SetShadowColor(TColor color) {
    shadowColor_ = color;
    Invalidate();
}

void TRxLabel::SetShadowPos(TShadowPosition pos) {
    shadowPos_ = pos;
    Invalidate();
}

QSize TRxLabel::TextExtent() const {
    return TCustomLabel::TextExtent() + QSize(shadowSize_, shadowSize_);
}

void TRxLabel::Paint(QPainter& painter) {
    const QRect r = Widget()->rect();
    if (!Transparent()) painter.fillRect(r, ToQColor(Color()));
    // The text and its shadow share a box one shadow smaller than the label.
    const int s = shadowSize_;
    // With a 50x18 label and s = 2 the box is 48x16; for spLeftTop the shadow starts at (0, 0) and
    // the text at (2, 2), both inside the label.
    const QRect box = r.adjusted(0, 0, -s, -s);
    const QRect text = shadowPos_ == spLeftTop ? box.translated(s, s) : box;
    const QRect shadow = shadowPos_ == spLeftTop ? box : box.translated(s, s);
    // The shadow goes first so that the text covers it where they overlap.
    if (s > 0) DrawText(painter, shadow, shadowColor_);
    DrawText(painter, text, Enabled() ? Font().Color() : clGrayText);
}
