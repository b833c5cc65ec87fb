#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QWindow>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Forms.h"
#include "Labels.h"
#include "Controls.h"
#include "StdCtrls.h"
#include "TestSupport.h"

namespace {

QColor PixelOf(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

QImage Grab(TForm& form) { return form.Handle()->grab().toImage(); }

// What the window shows on the offscreen screen: the backing store as the
// last paints left it.
QImage OnScreen(TForm& form) {
    QWidget* w = form.Handle();
    return w->screen()->grabWindow(w->winId()).toImage();
}

TEST(Form, PaintHandlerDrawsOnTheCanvasBeforeTheControls) {
    TForm form(nullptr);
    form.SetClientWidth(100);
    form.SetClientHeight(60);
    form.SetColor(clWhite);
    auto* label = new TLabel(&form);
    label->SetAutoSize(false);
    label->SetBounds(50, 0, 20, 20);
    label->SetColor(clLime);  // opaque: drawn over the form's paint
    int paints = 0;
    form.OnPaint = [&](TObject* sender) {
        EXPECT_EQ(sender, &form);
        ++paints;
        TCanvas& c = form.Canvas();
        c.Brush().Color = clBlue;
        c.FillRect(Rect(10, 10, 60, 20));
    };
    const QImage image = Grab(form);
    EXPECT_GE(paints, 1);
    EXPECT_EQ(PixelOf(image, 10, 10), QColor(0, 0, 255));
    EXPECT_EQ(PixelOf(image, 49, 19), QColor(0, 0, 255));
    EXPECT_EQ(PixelOf(image, 9, 10), QColor(255, 255, 255));   // left <= x
    EXPECT_EQ(PixelOf(image, 30, 20), QColor(255, 255, 255));  // y < bottom
    EXPECT_EQ(PixelOf(image, 55, 15), QColor(0, 255, 0));      // the label covers the fill
    EXPECT_THROW(form.Canvas().FillRect(Rect(0, 0, 1, 1)), Exception);  // no drawing outside a paint
}

TEST(Form, InvalidateRepaintsWithoutErasing) {
    TForm form(nullptr);
    form.SetColor(clRed);
    form.SetClientWidth(80);
    form.SetClientHeight(80);
    int paints = 0;
    form.OnPaint = [&](TObject*) {
        ++paints;
        form.Canvas().Brush().Color = clBlue;
        form.Canvas().FillRect(form.ClientRect());
    };
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return paints >= 1; }));
    EXPECT_EQ(PixelOf(OnScreen(form), 40, 40), QColor(0, 0, 255));
    form.OnPaint = [&](TObject*) {
        ++paints;
        form.Canvas().Brush().Color = clLime;
        form.Canvas().FillRect(Rect(0, 0, 10, 10));
    };
    const int before = paints;
    form.Invalidate();
    ASSERT_TRUE(PumpUntil([&] { return paints > before; }));
    const QImage shown = OnScreen(form);
    EXPECT_EQ(PixelOf(shown, 5, 5), QColor(0, 255, 0));
    EXPECT_EQ(PixelOf(shown, 40, 40), QColor(0, 0, 255));  // not erased to the form's red
}

TEST(Form, EventsHoldOneHandlerThatCanBeSavedAndChained) {
    TForm form(nullptr);
    std::vector<std::string> log;
    form.OnResize = [&](TObject*) { log.push_back("first"); };
    const TNotifyEvent saved = form.OnResize;
    form.OnResize = [&, saved](TObject* sender) {
        log.push_back("second");
        saved(sender);
    };
    form.SetClientWidth(123);
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
    form.SetClientWidth(123);  // same size: no event
    EXPECT_EQ(log.size(), 2u);
    form.OnResize = TNotifyEvent();
    EXPECT_FALSE(form.OnResize);
    form.SetClientHeight(77);
    EXPECT_EQ(log.size(), 2u);
}

struct AnchorCase {
    TAnchors anchors;
    TRect expected;  // after the client grows from 400 x 300 to 600 x 400
};

TEST(Form, AnchorsMoveAndGrowControlsOnResize) {
    const AnchorCase cases[] = {
        {akLeft | akTop, Rect(100, 50, 140, 70)},
        {akTop | akRight, Rect(300, 50, 340, 70)},
        {akLeft | akTop | akRight | akBottom, Rect(100, 50, 340, 170)},
        {akTop, Rect(160, 50, 200, 70)},  // centre 120 of 400 -> 180 of 600
        {akLeft | akBottom, Rect(100, 150, 140, 170)},
        {0, Rect(160, 70, 200, 90)},  // and centre 60 of 300 -> 80 of 400
    };
    for (const auto& c : cases) {
        TForm form(nullptr);
        form.SetClientWidth(400);
        form.SetClientHeight(300);
        auto* label = new TLabel(&form);
        label->SetAutoSize(false);
        label->SetBounds(100, 50, 40, 20);
        label->SetAnchors(c.anchors);
        form.SetClientWidth(600);
        form.SetClientHeight(400);
        EXPECT_EQ(label->BoundsRect(), c.expected) << "anchors " << c.anchors;
        const QRect g = label->Widget()->geometry();
        EXPECT_EQ(g.x(), c.expected.Left);
        EXPECT_EQ(g.width(), c.expected.Width());
        form.SetClientWidth(400);
        form.SetClientHeight(300);
        EXPECT_EQ(label->BoundsRect(), Rect(100, 50, 140, 70)) << "back, anchors " << c.anchors;
    }
}

TEST(Form, AnchorsFollowAResizeByTheWindowSystem) {
    TForm form(nullptr);
    form.SetClientWidth(200);
    form.SetClientHeight(100);
    auto* label = new TLabel(&form);
    label->SetAutoSize(false);
    label->SetBounds(150, 10, 40, 13);
    label->SetAnchors(akTop | akRight);
    form.Show();
    form.Handle()->resize(260, 100);
    ASSERT_TRUE(PumpUntil([&] { return form.ClientWidth() == 260 && label->Left() == 210; }));
}

TEST(Form, CreateShowsErrorsAndSkipsTheRestOfTheHandler) {
    struct Window : TForm {
        explicit Window(TComponent* owner) : TForm(owner) {
            label = new TLabel(this);
            OnCreate = TNotifyEvent(this, &Window::FormCreate);
        }
        void FormCreate(TObject*) {
            label->SetCaption("step 1");
            throw EConvertError("'abc' is not a valid integer value");
            label->SetCaption("step 2");
        }
        TLabel* label;
    };
    ErrorBoxRecorder errors;
    std::unique_ptr<Window> w(CreateForm<Window>(nullptr));
    EXPECT_EQ(w->label->Caption(), "step 1");
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"'abc' is not a valid integer value"}));
    w->AfterConstruction();  // runs once only
    EXPECT_EQ(errors.Messages().size(), 1u);
}

TEST(Form, DestroyRunsOnDestroyWhileControlsLiveThenFreesThem) {
    struct Window : TForm {
        explicit Window(TComponent* owner, std::vector<std::string>& log) : TForm(owner), log(log) {
            box = new TComboBox(this);
            box->SetText("8080");
            OnDestroy = [this](TObject*) {
                this->log.push_back("destroy sees " + box->Text());
                throw Exception("Unable to write to /x.ini");
            };
        }
        std::vector<std::string>& log;
        TComboBox* box;
    };
    ErrorBoxRecorder errors;
    std::vector<std::string> log;
    auto* w = CreateForm<Window>(nullptr, log);
    QPointer<QWidget> boxWidget = w->box->Widget();
    QPointer<QWidget> window = w->Handle();
    FreeForm(w);
    EXPECT_EQ(log, (std::vector<std::string>{"destroy sees 8080"}));
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"Unable to write to /x.ini"}));
    EXPECT_TRUE(boxWidget.isNull());
    EXPECT_TRUE(window.isNull());
}

TEST(Form, ModalDialogStaysOpenWhileItsClosingRaises) {
    TForm main(nullptr);
    SetMainForm(&main);
    main.SetBounds(100, 100, 400, 300);
    main.Show();
    TForm dialog(nullptr);
    dialog.SetBorderStyle(bsDialog);
    dialog.SetPosition(poMainFormCenter);
    dialog.SetClientWidth(200);
    dialog.SetClientHeight(100);
    int closings = 0;
    dialog.OnClose = [&](TObject*, TCloseAction& action) {
        EXPECT_EQ(action, caHide);
        if (++closings == 1) throw Exception("Error 10048 in function Bind");
    };
    ErrorBoxRecorder errors;
    bool openAfterFailedClose = false;
    QTimer::singleShot(0, [&] {
        // Centred over the main window, frames included.
        const QPoint mainCentre = main.Handle()->frameGeometry().center();
        const QPoint centre = dialog.Handle()->frameGeometry().center();
        EXPECT_LE((centre - mainCentre).manhattanLength(), 2);
        dialog.Close();
        openAfterFailedClose = dialog.Visible();
        // The window manager's close box takes the same road.
        dialog.Handle()->windowHandle()->close();
    });
    QTimer guard;  // never hang the suite
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { dialog.Hide(); });
    guard.start(5000);
    EXPECT_EQ(dialog.ShowModal(), mrCancel);
    EXPECT_TRUE(openAfterFailedClose);
    EXPECT_EQ(closings, 2);
    EXPECT_FALSE(dialog.Visible());
    EXPECT_EQ(errors.Messages(), (std::vector<std::string>{"Error 10048 in function Bind"}));
    EXPECT_TRUE(dialog.Handle()->maximumSize() == dialog.Handle()->minimumSize());  // fixed border
    SetMainForm(nullptr);
}

TEST(Form, CloseActionNoneRefusesAndMinimizeMinimises) {
    TForm form(nullptr);
    form.Show();
    TCloseAction next = caNone;
    form.OnClose = [&](TObject*, TCloseAction& action) { action = next; };
    form.Close();
    EXPECT_TRUE(form.Visible());
    next = caMinimize;
    form.Close();
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.WindowState(), wsMinimized);
    next = caHide;
    form.Close();
    EXPECT_FALSE(form.Visible());
}

TEST(Form, ClosingTheMainFormEndsTheEventLoop) {
    TForm form(nullptr);
    SetMainForm(&form);
    form.Show();
    bool closed = false;
    form.OnClose = [&](TObject*, TCloseAction&) { closed = true; };
    bool timedOut = false;
    QTimer::singleShot(0, [&] { form.Close(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    guard.start(5000);
    QCoreApplication::exec();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(timedOut);
    SetMainForm(nullptr);
}

TEST(Form, OuterBoundsAndWindowState) {
    TForm form(nullptr);
    form.SetBounds(193, 109, 416, 364);
    EXPECT_EQ(form.Left(), 193);
    EXPECT_EQ(form.Top(), 109);
    EXPECT_EQ(form.Width(), 416);
    EXPECT_EQ(form.Height(), 364);
    form.SetTop(32);
    form.SetWidth(500);
    EXPECT_EQ(form.Top(), 32);
    EXPECT_EQ(form.Width(), 500);
    EXPECT_EQ(form.Left(), 193);
    form.SetCaption("Kelvane");
    EXPECT_EQ(form.Handle()->windowTitle(), "Kelvane");
    form.Show();
    EXPECT_EQ(form.WindowState(), wsNormal);
    form.SetWindowState(wsMaximized);
    EXPECT_EQ(form.WindowState(), wsMaximized);
    form.SetWindowState(wsNormal);
    EXPECT_EQ(form.WindowState(), wsNormal);
}

TEST(Form, KeyDownReachesTheFormWhenAControlHasFocus) {
    TForm form(nullptr);
    auto* box = new TComboBox(&form);
    form.Show();
    box->Box()->setFocus();
    std::vector<int> keys;
    form.OnKeyDown = [&](TObject*, int& key, TShiftState shift) {
        keys.push_back(key);
        EXPECT_EQ(shift, TShiftState(ssShift));
        if (key == Qt::Key_Right) key = 0;  // swallowed: the box never sees it
    };
    QWidget* target = form.Handle()->focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(target, &right);
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
    QApplication::sendEvent(target, &a);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Right, Qt::Key_A}));
    EXPECT_EQ(box->Text(), "A");
}

}  // namespace

namespace {

TEST(Form, OuterSizeSetBeforeTheFrameIsKnownHoldsOnceShown) {
    TForm form(nullptr);
    form.SetBounds(193, 109, 416, 364);
    EXPECT_EQ(form.Width(), 416);
    EXPECT_EQ(form.Height(), 364);
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return form.Handle()->isVisible(); }));
    EXPECT_EQ(form.Width(), 416);
    EXPECT_EQ(form.Height(), 364);
    const QRect frame = form.Handle()->frameGeometry();
    EXPECT_EQ(frame.width(), 416);
    EXPECT_EQ(frame.height(), 364);
    EXPECT_EQ(form.ClientWidth(), 416 - (frame.width() - form.Handle()->width()));
}

TEST(Form, ControlOwnedElsewhereOutlivesItsParentForm) {
    TComponent owner(nullptr);
    auto* form = new TForm(nullptr);
    auto* label = new TLabel(&owner);
    label->SetParent(form);
    delete form;
    EXPECT_EQ(label->Parent(), nullptr);
    ASSERT_NE(label->Widget(), nullptr);
    label->SetCaption("still here");
}

}  // namespace
