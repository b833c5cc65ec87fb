/*
 * Implements the form as a TForm driving a FormWidget, whose Qt events come back as calls on the
 * form and from there reach the On... handlers. Size changes from code and from the window system
 * meet in SizeChanged(), which re-anchors the controls before raising OnResize. An outer size
 * requested before the window has a frame waits in pendingOuter_ until SyncOuterSize() can convert
 * it. ShowModal() runs a nested event loop that hiding or destroying the form ends.
 */
#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>

#include "Application.h"
#include "Controls.h"
#include "FormWidget.h"

namespace {

TForm* g_mainForm = nullptr;

// Sees every key press of the application and hands those meant for one
// form's window to that form first, as the class library's KeyPreview does.
class KeyPreview : public QObject {
public:
    KeyPreview(TForm* form, QWidget* window) : form_(form), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application, so it also sees events for objects that are not
        // widgets, such as the native window.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        // Qt offers the event again to each parent while it goes unhandled;
        // take it once, at the widget that has the window's focus.
        QWidget* target = window_->focusWidget() ? window_->focusWidget() : window_;
        if (watched != target) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true stops the event here, so the focused widget never gets a key the form has
        // consumed.
        return form_->DoKeyDown(key->key(), ShiftStateOf(key->modifiers()));
    }

private:
    TForm* form_;
    QWidget* window_;
};

}  // namespace

TForm* MainForm() { return g_mainForm; }
void SetMainForm(TForm* form) { g_mainForm = form; }

FormWidget::FormWidget(TForm* form) : form_(form) {
    // Qt no longer clears the background before painting; DoPaint() decides when to fill it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void FormWidget::paintEvent(QPaintEvent* event) {
    if (!form_) return;
    QPainter painter(this);
    form_->DoPaint(painter, event->rect());
}

void FormWidget::resizeEvent(QResizeEvent*) {
    if (!form_) return;
    form_->eraseNext_ = true;
    // Runs before SizeChanged() because it may resize the client area once more to make room for
    // the frame.
    form_->SyncOuterSize();
    form_->SizeChanged();
}

void FormWidget::moveEvent(QMoveEvent*) {
    if (form_) form_->SyncOuterSize();
}

void FormWidget::showEvent(QShowEvent*) {
    if (!form_) return;
    form_->eraseNext_ = true;
    form_->SyncOuterSize();
}

void FormWidget::hideEvent(QHideEvent*) {
    // This is how closing or hiding a modal form lets ShowModal() return.
    if (form_ && form_->modalLoop_) form_->modalLoop_->quit();
}

void FormWidget::closeEvent(QCloseEvent* event) {
    if (!form_ || form_->DoCloseQuery()) event->accept();
    else event->ignore();
}

TForm::TForm(TComponent* owner) : TComponent(owner), widget_(std::make_unique<FormWidget>(this)) {
    font_.OnChange = [this] { widget_->setFont(font_.ToQFont()); };
    // The default font has raised no change yet, so it is applied by hand.
    widget_->setFont(font_.ToQFont());
    keyFilter_ = std::make_unique<KeyPreview>(this, widget_.get());
    qApp->installEventFilter(keyFilter_.get());
}

TForm::~TForm() {
    BeforeDestruction();
    // Controls owned elsewhere lose their parent rather than their widget.
    for (TControl* c : std::vector<TControl*>(controls_))
        if (c->Owner() != this) c->SetParent(nullptr);
    *alive_ = false;
    // alive_ is already false here, so when the loop returns, ShowModal() leaves without touching
    // the destroyed form.
    if (modalLoop_) modalLoop_->quit();
    if (g_mainForm == this) g_mainForm = nullptr;
    qApp->removeEventFilter(keyFilter_.get());
    // Detached before hiding, so the hide event below finds no form to call.
    widget_->Detach();
    widget_->hide();
    // Owned components go while the window still exists, since deleting a QWidget also deletes any
    // child widgets left in it.
    DestroyComponents();
    widget_.reset();
}

void TForm::AfterConstruction() {
    if (created_) return;
    created_ = true;
    Guarded([this] { OnCreate(this); });
}

// The flag makes OnDestroy fire once, even if this was called before the destructor calls it.
void TForm::BeforeDestruction() {
    if (destroyed_) return;
    destroyed_ = true;
    Guarded([this] { OnDestroy(this); });
}

void TForm::AddControl(TControl* control) { controls_.push_back(control); }

// controls_ holds plain pointers that SetColor() and SizeChanged() follow, so a control must be
// removed before it dies.
void TForm::RemoveControl(TControl* control) { std::erase(controls_, control); }

void TForm::SetCaption(const std::string& caption) {
    caption_ = caption;
    widget_->setWindowTitle(QString::fromStdString(caption));
}

void TForm::SetColor(TColor color) {
    color_ = color;
    // Without this, a form with an OnPaint handler would keep the old background wherever the
    // handler does not draw.
    eraseNext_ = true;
    widget_->update();
    for (TControl* c : controls_) c->ColorChanged();
}

void TForm::SetIcon(const QIcon& icon) { widget_->setWindowIcon(icon); }
QIcon TForm::Icon() const { return widget_->windowIcon(); }

QWidget* TForm::Handle() const { return widget_.get(); }

int TForm::ClientWidth() const { return widget_->width(); }
int TForm::ClientHeight() const { return widget_->height(); }

void TForm::ResizeClient(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A form that is not sizeable has equal minimum and maximum sizes, which would clamp a plain
    // resize().
    if (borderStyle_ != bsSizeable) widget_->setFixedSize(width, height);
    else widget_->resize(width, height);
    // Called directly because Qt holds back the resize event of a hidden widget; if the event
    // comes too, the repeated size is ignored.
    SizeChanged();
}

void TForm::SetClientWidth(int width) {
    // An explicit client size overrides an outer size still waiting for its frame.
    pendingOuter_.reset();
    ResizeClient(width, ClientHeight());
}

void TForm::SetClientHeight(int height) {
    pendingOuter_.reset();
    ResizeClient(ClientWidth(), height);
}

int TForm::Left() const { return widget_->frameGeometry().x(); }
int TForm::Top() const { return widget_->frameGeometry().y(); }
// While an outer size is pending it is reported as the width, so SetWidth() followed by
// SetHeight() on a hidden form keeps both values.
int TForm::Width() const { return pendingOuter_ ? pendingOuter_->width() : widget_->frameGeometry().width(); }
int TForm::Height() const { return pendingOuter_ ? pendingOuter_->height() : widget_->frameGeometry().height(); }

void TForm::SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
void TForm::SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
void TForm::SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
void TForm::SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }

// Takes outer sizes, frame included. For 400x300 on a hidden form without a known frame, the
// client area is provisionally 400x300; once the frame proves to add 10x30, SyncOuterSize()
// shrinks it to 390x270.
void TForm::SetBounds(int left, int top, int width, int height) {
    const QSize frame = widget_->frameGeometry().size() - widget_->size();
    widget_->move(left, top);
    if (frame.isNull() && !widget_->isVisible()) {
        // The frame is not known yet: hold the outer size until it is.
        pendingOuter_ = QSize(width, height);
        ResizeClient(width, height);
    } else {
        pendingOuter_.reset();
        ResizeClient(width - frame.width(), height - frame.height());
    }
}

void TForm::SyncOuterSize() {
    if (!pendingOuter_) return;
    const QSize frame = widget_->frameGeometry().size() - widget_->size();
    if (frame.isNull()) {
        // Still no frame; a size set by someone else ends the wait.
        if (widget_->isVisible() && widget_->size() != *pendingOuter_) pendingOuter_.reset();
        return;
    }
    const QSize client = *pendingOuter_ - frame;
    // Cleared before resizing, because the resize event calls this method again.
    pendingOuter_.reset();
    if (widget_->size() != client) ResizeClient(client.width(), client.height());
}

TWindowState TForm::WindowState() const {
    const Qt::WindowStates s = widget_->windowState();
    // Tested first, since a window minimized from the maximized state can carry both flags.
    if (s & Qt::WindowMinimized) return wsMinimized;
    if (s & Qt::WindowMaximized) return wsMaximized;
    return wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
    // Only these two bits are replaced; other states, such as full screen, are kept.
    Qt::WindowStates s = widget_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == wsMinimized) s |= Qt::WindowMinimized;
    if (state == wsMaximized) s |= Qt::WindowMaximized;
    widget_->setWindowState(s);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    if (style == borderStyle_) return;
    borderStyle_ = style;
    ApplyBorderStyle();
}

void TForm::ApplyBorderStyle() {
    const bool wasVisible = widget_->isVisible();
    Qt::WindowFlags flags = Qt::Window;
    if (borderStyle_ == bsDialog)
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowCloseButtonHint;
    // setWindowFlags() hides the widget, hence the show() at the end for a form that was visible.
    widget_->setWindowFlags(flags);
    if (borderStyle_ == bsSizeable) {
        // Lifts the limits that an earlier setFixedSize() left behind.
        widget_->setMinimumSize(0, 0);
        widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        widget_->setFixedSize(widget_->size());
    }
    if (wasVisible) widget_->show();
}

bool TForm::Visible() const { return widget_->isVisible(); }

void TForm::SetVisible(bool visible) {
    if (visible) Show();
    else Hide();
}

void TForm::Show() {
    if (!widget_->isVisible()) PlaceOnShow();
    widget_->show();
}

void TForm::Hide() { widget_->hide(); }

void TForm::PlaceOnShow() {
    widget_->winId();  // the native window, so its frame counts in the centring
    QRect area;
    if (position_ == poMainFormCenter && g_mainForm && g_mainForm != this)
        area = g_mainForm->Handle()->frameGeometry();
    else if (position_ == poScreenCenter && QGuiApplication::primaryScreen())
        area = QGuiApplication::primaryScreen()->availableGeometry();
    // With no area to centre in, the form stays where it was placed.
    if (area.isNull()) return;
    QRect frame = widget_->frameGeometry();
    frame.moveCenter(area.center());
    widget_->move(frame.topLeft());
}

void TForm::Close() { widget_->close(); }

int TForm::ShowModal() {
    if (widget_->isVisible() || modal_) throw Exception(SCannotShowModal);
    // This shared flag outlives the form, so it can still be read after a handler has destroyed
    // the form inside the loop.
    const std::shared_ptr<bool> alive = alive_;
    modal_ = true;
    modalResult_ = mrNone;
    // Set before Show(), as Qt ignores a modality change on a visible window until it is shown
    // again.
    widget_->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    // If showing the form already led to its being hidden, nothing would be left to end the loop,
    // so it is not entered.
    if (widget_->isVisible()) loop.exec(QEventLoop::DialogExec);
    if (!*alive) return mrCancel;
    modalLoop_ = nullptr;
    modal_ = false;
    widget_->hide();
    widget_->setWindowModality(Qt::NonModal);
    // A form closed without a result counts as cancelled.
    return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void TForm::Invalidate() { widget_->update(); }

void TForm::SizeChanged() {
    const int w = ClientWidth();
    const int h = ClientHeight();
    // Drops repeats, as one resize can arrive both from ResizeClient() and from the resize event.
    // The new size is stored before the handlers run, so a resize made inside OnResize is compared
    // with the current size.
    if (w == lastClientWidth_ && h == lastClientHeight_) return;
    lastClientWidth_ = w;
    lastClientHeight_ = h;
    for (TControl* c : controls_) c->ApplyAnchors(w, h);
    Guarded([this] { OnResize(this); });
}

void TForm::DoPaint(QPainter& painter, const QRect& updateRect) {
    // Otherwise the old pixels stay and OnPaint draws over them, which avoids a flash of
    // background on each repaint.
    if (eraseNext_ || !OnPaint) painter.fillRect(updateRect, ToQColor(color_));
    eraseNext_ = false;
    // The canvas has a painter only while OnPaint runs, as the painter ends with the paint event.
    canvas_.Attach(&painter);
    Guarded([this] { OnPaint(this); });
    canvas_.Detach();
}

// True lets the window close. OnClose may change the action from its caHide default; if it throws,
// the message is shown and the window stays open.
bool TForm::DoCloseQuery() {
    TCloseAction action = caHide;
    try {
        OnClose(this, action);
    } catch (const std::exception& e) {
        Application().ShowException(e.what());
        return false;
    } catch (...) {
        Application().ShowException("Unknown error");
        return false;
    }
    if (action == caNone) return false;
    // Tested before caMinimize, so for the main form every action except caNone quits the
    // application.
    if (g_mainForm == this) {
        QCoreApplication::quit();
        return true;
    }
    if (action == caMinimize) {
        SetWindowState(wsMinimized);
        return false;
    }
    return true;
}

bool TForm::DoKeyDown(int key, TShiftState shift) {
    if (!OnKeyDown) return false;
    int k = key;
    Guarded([&] { OnKeyDown(this, k, shift); });
    // The handler gets the local copy `k` and consumes the key by setting it to 0.
    return k == 0;
}
