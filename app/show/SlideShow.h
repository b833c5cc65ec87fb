#pragma once
// A running slide show: the show window on the projector and the presenter
// console on the other screen, both watching the talk. Screens that come and
// go during the talk move the windows; the talk's keys work in both.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Presentation.h"
#include "ShowScreens.h"
#include "SlidePictures.h"
#include "TalkKeys.h"

class PresenterConsole;
class QKeyEvent;
class QScreen;
class QWidget;
class ShowWindow;

class SlideShow : public QObject, private TalkWatcher {
public:
    // `mainWindow` is the window whose screen the console takes; `wanted`
    // the screen our setting names for the slides (empty: the other one).
    SlideShow(Presentation& talk, QWidget* mainWindow, std::string wanted);
    ~SlideShow() override;

    // Shows the windows on their screens.
    void Start();
    // Esc: the show asks to end (its owner deletes it later).
    std::function<void()> OnEnd;

    ShowWindow* Projector() const { return show_.get(); }
    PresenterConsole* Console() const { return console_.get(); }
    ShowPlacement Placement() const { return placement_; }
    SlidePictures& Pictures() { return pictures_; }
    // The talk's keys as the show and the console hear them.
    void Key(int key, const std::string& text);
    void Key(int key, const std::string& text, bool control);

    // Places the windows again (screens added, removed or moved).
    void Place();
    // The phone remote's pairing code on the console, where it is drawn
    // only on asking, while no phone is paired, on a screen of its own.
    void ShowRemoteCode(const std::string& url, bool paired);
    std::function<void()> OnNewRemoteCode;

private:
    void TalkChanged(TalkChange change) override;
    void SeriesChanged();
    void ShowSlide();
    void UpdateConsole();
    std::vector<int> Around(int n) const;
    void OnKeyEvent(QKeyEvent* event);
    QSize ProjectorSize() const;

    Presentation& talk_;
    QPointer<QWidget> mainWindow_;
    std::string wanted_;
    TalkKeys keys_;
    std::unique_ptr<ShowWindow> show_;
    std::unique_ptr<PresenterConsole> console_;
    SlidePictures pictures_;
    SlideSource source_;
    ShowPlacement placement_;
    bool swapped_ = false;
    // The slide whose cached picture stands in until its page is drawn.
    int sharpPending_ = 0;
};
