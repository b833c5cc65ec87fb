#pragma once
// The presenter console on the laptop while the projector shows the slide:
// the current slide large, the next one small, where the talk is, the wall
// clock, the talk's timer, the viewers and the current slide's notes. The
// current slide takes the mouse as the presenter's pointer or pen.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "TalkKeys.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class Presentation;
class InkedSlide;

class PresenterConsole : public QWidget {
public:
    explicit PresenterConsole(Presentation& talk);

    // The boxes the two pictures are drawn for.
    QSize CurrentBox() const;
    QSize NextBox() const;
    void ShowSlides(const QImage& current, const QImage& next, bool atEnd);
    void ShowNotes(const std::string& notes);
    // Slide number, timer, clock and viewers read afresh from the talk.
    void Refresh();

    // What the labels say, for tests and screen readers alike.
    QString PositionText() const;
    QString TimerText() const;
    QString ViewersText() const;
    QString NotesText() const;
    QString NextText() const;

    // An error of the talk (a slide that cannot be read, a full disk), told
    // here and never on the projector; it goes after kErrorShownMs.
    void ShowError(const std::string& message);
    QString ErrorText() const;
    int ErrorsShown() const { return errorsShown_; }
    static constexpr int kErrorShownMs = 15000;

    // The phone remote's pairing code, with its "New remote code" button.
    // The code holds the secret that steps the talk, so it is drawn only
    // while the presenter asks for it ("Show remote code"), no phone is
    // paired yet, and the console has a screen of its own: with one screen
    // (a laptop mirrored to the projector) the room would see it.
    void ShowRemoteCode(const std::string& url);
    void SetRemotePaired(bool paired);
    void SetRemoteCodeAllowed(bool allowed);
    const std::string& RemoteUrl() const { return remoteUrl_; }
    bool RemoteCodeDrawn() const { return drawnUrl_.size() > 0; }
    QString RemoteStatusText() const;
    QPushButton* NewRemoteCodeButton() const { return newCode_; }
    QPushButton* PauseButton() const { return pause_; }
    QPushButton* ShowRemoteCodeButton() const { return showCode_; }
    std::function<void()> OnNewRemoteCode;

    // The pointer and drawing mode the console shows and its slide takes
    // the mouse in; its buttons ask for one through OnMode (the same one
    // again: none).
    void SetMode(InkMode mode);
    InkMode Mode() const;
    std::function<void(InkMode)> OnMode;
    // The talk's ink or pointer changed: the current slide is drawn again.
    void InkChanged();
    void PointerMoved();
    InkedSlide* CurrentSlide() const { return current_; }
    QPushButton* PointerButton() const { return pointer_; }
    QPushButton* PenButton() const { return pen_; }
    QPushButton* HighlighterButton() const { return highlighter_; }
    QPushButton* UndoButton() const { return undo_; }
    QPushButton* ClearButton() const { return clear_; }
    QString KeyHelpText() const;

    std::function<void(QKeyEvent*)> OnKey;
    // The console's size changed: its pictures are drawn again.
    std::function<void()> OnResized;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Presentation& talk_;
    InkedSlide* current_;
    QPushButton* pointer_;
    QPushButton* pen_;
    QPushButton* highlighter_;
    QPushButton* undo_;
    QPushButton* clear_;
    QLabel* keyHelp_;
    QLabel* next_;
    QLabel* position_;
    QLabel* clock_;
    QLabel* timer_;
    QLabel* viewers_;
    QPushButton* pause_;
    QPushButton* reset_;
    QPlainTextEdit* notes_;
    QLabel* error_;
    QTimer errorTimer_;
    int errorsShown_ = 0;
    void DrawRemoteCode();
    QLabel* remoteCode_;
    QLabel* remoteText_;
    QPushButton* showCode_;
    QPushButton* newCode_;
    std::string remoteUrl_;
    std::string drawnUrl_;  // the address of the code drawn; empty: none
    bool codeAsked_ = false;
    bool remotePaired_ = false;
    bool codeAllowed_ = false;
    QTimer tick_;
};

// "0:05:07": hours, minutes and seconds of `ms`.
std::string FormatElapsed(long long ms);
