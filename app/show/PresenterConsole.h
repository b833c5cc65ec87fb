#pragma once
// The presenter console on the laptop while the projector shows the slide:
// the current slide large, the next one small, where the talk is, the wall
// clock, the talk's timer, the viewers and the current slide's notes.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class Presentation;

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

    // The phone remote's pairing code, with its "New remote code" button.
    void ShowRemoteCode(const std::string& url);
    const std::string& RemoteUrl() const { return remoteUrl_; }
    QPushButton* NewRemoteCodeButton() const { return newCode_; }
    std::function<void()> OnNewRemoteCode;

    std::function<void(QKeyEvent*)> OnKey;
    // The console's size changed: its pictures are drawn again.
    std::function<void()> OnResized;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Presentation& talk_;
    QLabel* current_;
    QLabel* next_;
    QLabel* position_;
    QLabel* clock_;
    QLabel* timer_;
    QLabel* viewers_;
    QPushButton* pause_;
    QPushButton* reset_;
    QPlainTextEdit* notes_;
    QLabel* remoteCode_;
    QPushButton* newCode_;
    std::string remoteUrl_;
    QTimer tick_;
};

// "0:05:07": hours, minutes and seconds of `ms`.
std::string FormatElapsed(long long ms);
