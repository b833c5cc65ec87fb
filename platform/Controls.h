#pragma once
// The control base: a component that owns one child QWidget of its form's
// window, placed in client coordinates, with anchors, hint, cursor and font.
#include <QPointer>
#include <QWidget>
#include <string>

#include "Colors.h"
#include "Component.h"
#include "Font.h"
#include "Types.h"

class TForm;

using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;

class TControl : public TComponent {
public:
    ~TControl() override;

    // The form whose window holds this control; a control made with a form
    // as its owner gets it as parent. Null until set.
    TForm* Parent() const { return parent_; }
    void SetParent(TForm* parent);

    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width(); }
    int Height() const { return bounds_.Height(); }
    void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
    void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
    void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
    void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
    // Places the control and takes the parent's present client size as the
    // base the anchors work from.
    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return bounds_; }

    TAnchors Anchors() const { return anchors_; }
    void SetAnchors(TAnchors anchors);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);

    // The hint shows as a tooltip when ShowHint is on.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show);

    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

    // Starts as a copy of the parent form's font.
    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }

    // Background colour; clDefault follows the parent form's colour.
    TColor Color() const;
    void SetColor(TColor color);

    // Asks for the control to be repainted.
    void Invalidate();

    // The widget, for tests and for drawing the control does not wrap.
    QWidget* Widget() const { return widget_; }

    // Called by the parent form when its client size changes.
    void ApplyAnchors(int clientWidth, int clientHeight);

protected:
    // `widget` is made by the derived class and owned by this control.
    TControl(TComponent* owner, QWidget* widget);
    // The font or colour changed: the derived control updates its widget.
    virtual void FontChanged();
    virtual void ColorChanged();

private:
    friend class TForm;
    void Place(const TRect& r);
    void RememberAnchorBase();
    void UpdateToolTip();

    TForm* parent_ = nullptr;
    QPointer<QWidget> widget_;
    TRect bounds_;
    TAnchors anchors_ = DefaultAnchors;
    // Bounds and parent client size the anchors measure from.
    TRect baseBounds_;
    int baseClientWidth_ = 0;
    int baseClientHeight_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    std::string hint_;
    bool showHint_ = false;
    TCursor cursor_ = crDefault;
    TFont font_;
    TColor color_ = clDefault;
};

Qt::CursorShape ToQtCursor(TCursor cursor);
// Modifier keys and buttons of a Qt input event as a TShiftState.
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = Qt::NoButton);
