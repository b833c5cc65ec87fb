#pragma once
// Forms: a top-level window as a component that owns its controls, with the
// create, destroy, close, paint, resize and key events of the class library.
//
// Life of a form: the derived window's constructor builds its controls and
// assigns its handlers; AfterConstruction() (CreateForm does it) then runs
// OnCreate. Freeing runs OnDestroy first (BeforeDestruction(); FreeForm does
// it, and ~TForm does it for forms without state of their own), then frees
// the controls, then the window. Errors in OnCreate, OnDestroy and the
// window's events go to the application's error box.
#include <QIcon>
#include <QSize>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Colors.h"
#include "Component.h"
#include "Font.h"
#include "Types.h"

class QEventLoop;
class QObject;
class QWidget;
class TControl;
class FormWidget;

// Results of ShowModal.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr const char* SCannotShowModal = "Cannot make a visible window modal";

enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;
// bsSizeable: resizable with minimise and maximise boxes; bsSingle: fixed
// size, same boxes; bsDialog: fixed size with only the close box.
enum class TFormBorderStyle { bsSizeable, bsSingle, bsDialog };
using enum TFormBorderStyle;
enum class TPosition { poDesigned, poMainFormCenter, poScreenCenter };
using enum TPosition;
// What closing does: caNone refuses, caHide hides, caMinimize minimises.
enum class TCloseAction { caNone, caHide, caMinimize };
using enum TCloseAction;

using TCloseEvent = TEvent<TObject*, TCloseAction&>;
// Key is a Qt key code; a handler that sets it to 0 swallows the key.
using TKeyEvent = TEvent<TObject*, int&, TShiftState>;

class TForm : public TComponent {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Runs OnCreate once.
    void AfterConstruction();
    // Runs OnDestroy once.
    void BeforeDestruction();

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Raised by every close request: Close(), the window's close box, the
    // window manager. The action starts as caHide. A handler that raises
    // refuses the close; its error is shown.
    TCloseEvent OnClose;
    // Raised each time the client area paints, before the controls are
    // drawn; Canvas() draws while it runs.
    TNotifyEvent OnPaint;
    // Raised when the client size changes, after the anchors have moved
    // the controls.
    TNotifyEvent OnResize;
    // Raised for key presses in the window, also when a control has focus.
    TKeyEvent OnKeyDown;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    void SetIcon(const QIcon& icon);
    QIcon Icon() const;

    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }

    // Outer bounds: the window with its frame, in screen coordinates. Until
    // the window system has told the frame (before the first show), a size
    // set here is held and turned into a client size once the frame is known.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    void SetBounds(int left, int top, int width, int height);

    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }

    bool Visible() const;
    void SetVisible(bool visible);
    void Show();
    void Hide();
    // Asks the window to close; OnClose decides.
    void Close();
    // Shows the form as an application-modal dialog and returns once it has
    // been closed (mrCancel) or hidden (ModalResult()).
    int ShowModal();
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result) { modalResult_ = result; }
    bool Modal() const { return modal_; }

    // Valid while OnPaint runs; drawing outside a paint raises.
    TCanvas& Canvas() { return canvas_; }
    // Repaints the whole client area without erasing it first.
    void Invalidate();
    // The window (the form's "handle").
    QWidget* Handle() const;

    // Moves every control by its anchors to the present client size and
    // raises OnResize if that size changed since the last time.
    void SizeChanged();

    // The controls whose parent is this form, in creation order.
    const std::vector<TControl*>& Controls() const { return controls_; }

    // Entry points from the window, each guarded.
    void DoPaint(QPainter& painter, const QRect& updateRect);
    // Runs OnClose; true when the window may close.
    bool DoCloseQuery();
    // Runs OnKeyDown; true when the handler swallowed the key.
    bool DoKeyDown(int key, TShiftState shift);

private:
    friend class TControl;
    void AddControl(TControl* control);
    void RemoveControl(TControl* control);
    void ApplyBorderStyle();
    void FixSizeIfNeeded();
    void PlaceOnShow();
    void ResizeClient(int width, int height);
    // Called on show, move and resize: applies a held outer size.
    void SyncOuterSize();

    std::unique_ptr<FormWidget> widget_;
    std::unique_ptr<QObject> keyFilter_;
    std::vector<TControl*> controls_;
    // Cleared when the form goes, so a modal loop left after that knows.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QEventLoop* modalLoop_ = nullptr;
    int modalResult_ = mrNone;
    TCanvas canvas_;
    std::string caption_;
    TColor color_ = clBtnFace;
    TFont font_;
    TFormBorderStyle borderStyle_ = bsSizeable;
    TPosition position_ = poDesigned;
    std::optional<QSize> pendingOuter_;
    int lastClientWidth_ = -1;
    int lastClientHeight_ = -1;
    bool created_ = false;
    bool destroyed_ = false;
    bool modal_ = false;
    // The next paint fills the background first (after a resize, a show or
    // a colour change); Invalidate() leaves it off.
    bool eraseNext_ = true;
    friend class FormWidget;
};

// The application's main form: closing it ends the event loop.
TForm* MainForm();
void SetMainForm(TForm* form);

// Makes a form and runs its OnCreate (the class library's CreateForm).
template <class T, class... A> T* CreateForm(A&&... args) {
    T* form = new T(std::forward<A>(args)...);
    form->AfterConstruction();
    return form;
}
// Runs OnDestroy while the derived form is still whole, then frees it.
inline void FreeForm(TForm* form) {
    if (!form) return;
    form->BeforeDestruction();
    delete form;
}
