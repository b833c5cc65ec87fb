/*
 * Keeps a control's stored state and its QWidget in step, and works out its place when the form is
 * resized. SetBounds, SetAnchors and SetParent record the bounds and the parent's client size as a
 * base; ApplyAnchors computes from that base each time and leaves it alone, so rounding does not
 * build up over many resizes.
 */
#include "Controls.h"

#include "Forms.h"

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
    font_.OnChange = [this] { FontChanged(); };
    // Virtual calls made from here reach only TControl's own FontChanged and ColorChanged, since
    // the derived part is not built yet.
    if (auto* form = dynamic_cast<TForm*>(owner)) SetParent(form);
}

TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    // widget_ is a QPointer: if Qt has already destroyed the widget it is null and the delete does
    // nothing.
    delete widget_.data();
}

void TControl::SetParent(TForm* parent) {
    if (parent == parent_) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (!parent) {
        widget_->setParent(nullptr);
        return;
    }
    parent->AddControl(this);
    widget_->setParent(parent->Handle());
    // Qt hides a widget when its parent changes, so the visibility is applied again.
    widget_->setVisible(visible_);
    font_.Assign(parent->Font());
    ColorChanged();
    RememberAnchorBase();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    Place(Rect(left, top, left + std::max(width, 0), top + std::max(height, 0)));
    RememberAnchorBase();
}

void TControl::Place(const TRect& r) {
    bounds_ = r;
    widget_->setGeometry(r.Left, r.Top, r.Width(), r.Height());
}

void TControl::RememberAnchorBase() {
    baseBounds_ = bounds_;
    baseClientWidth_ = parent_ ? parent_->ClientWidth() : 0;
    baseClientHeight_ = parent_ ? parent_->ClientHeight() : 0;
}

void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    RememberAnchorBase();
}

namespace {

// One axis of the anchor rules: start and extent of the control for a new
// parent extent, from the base start/extent and the base parent extent.
std::pair<int, int> Anchor(bool nearEdge, bool farEdge, int start, int extent, int baseParent, int parent) {
    // With start 10, extent 100 and a parent growing from 200 to 260, both edges give {10, 160},
    // the far edge alone {70, 100} and the near edge alone {10, 100}. With neither, the centre 60
    // moves to 60 * 260 / 200 = 78, so the start is 28. A base parent of zero leaves the control
    // where it was, which also keeps the division below from dividing by zero.
    const int delta = parent - baseParent;
    if (nearEdge && farEdge) return {start, std::max(extent + delta, 0)};
    if (farEdge) return {start + delta, extent};
    if (nearEdge || baseParent <= 0) return {start, extent};
    // Neither edge: the centre stays at the same fraction of the parent.
    const long long centre = start + extent / 2;
    return {static_cast<int>(centre * parent / baseParent) - extent / 2, extent};
}

}  // namespace

void TControl::ApplyAnchors(int clientWidth, int clientHeight) {
    const auto [left, width] = Anchor(anchors_ & akLeft, anchors_ & akRight, baseBounds_.Left, baseBounds_.Width(),
                                      baseClientWidth_, clientWidth);
    const auto [top, height] = Anchor(anchors_ & akTop, anchors_ & akBottom, baseBounds_.Top, baseBounds_.Height(),
                                      baseClientHeight_, clientHeight);
    // Place and not SetBounds, which would take the new size as the base.
    Place(Rect(left, top, left + width, top + height));
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    // Without a parent the widget would open as a window of its own, so the wish is only stored
    // until SetParent applies it.
    if (parent_) widget_->setVisible(visible);
}

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

void TControl::SetHint(const std::string& hint) {
    hint_ = hint;
    UpdateToolTip();
}

void TControl::SetShowHint(bool show) {
    showHint_ = show;
    UpdateToolTip();
}

void TControl::UpdateToolTip() { widget_->setToolTip(showHint_ ? QString::fromStdString(hint_) : QString()); }

void TControl::SetCursor(TCursor cursor) {
    cursor_ = cursor;
    // Without a cursor of its own the widget shows its parent widget's.
    if (cursor == crDefault) widget_->unsetCursor();
    else widget_->setCursor(ToQtCursor(cursor));
}

TColor TControl::Color() const {
    // clDefault is resolved at each call, so a later change of the form's colour is followed.
    if (color_ != clDefault) return color_;
    return parent_ ? parent_->Color() : clBtnFace;
}

void TControl::SetColor(TColor color) {
    color_ = color;
    ColorChanged();
}

void TControl::Invalidate() { widget_->update(); }

void TControl::FontChanged() {
    widget_->setFont(font_.ToQFont());
    // Changes a copy of the present palette, so roles other than the three text ones keep their
    // colours.
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::WindowText, ToQColor(font_.Color()));
    palette.setColor(QPalette::ButtonText, ToQColor(font_.Color()));
    palette.setColor(QPalette::Text, ToQColor(font_.Color()));
    widget_->setPalette(palette);
    widget_->update();
}

void TControl::ColorChanged() { widget_->update(); }

Qt::CursorShape ToQtCursor(TCursor cursor) {
    switch (cursor) {
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    // The flags add up: Shift held with the left button gives ssShift | ssLeft.
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ssShift;
    if (modifiers & Qt::AltModifier) s |= ssAlt;
    if (modifiers & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}
