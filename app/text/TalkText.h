#pragma once
// The text on every picture the talk shows, read as each version goes live
// and handed to the live viewer: a deck's page from its PDF, any other
// picture by OCR. Reading runs on a worker at the lowest priority, so the
// text of a version arrives after its picture and never delays a step. A
// captured screen is read only once it stayed for kScreenTextDelay, so a
// screen that keeps changing costs nothing.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class LiveHub;
class TextWorker;

inline constexpr std::chrono::milliseconds kScreenTextDelay = std::chrono::seconds(2);

// Where the text of the picture on show comes from.
struct TextSource {
    std::string pdf;     // a deck's PDF: its page `page` (from 0) is read
    int page = -1;
    int slide = 0;       // the slide's number in its series; 0 for the screen
    bool screen = false; // the captured screen
};

class TalkText {
public:
    // `languages`: Tesseract's language names joined by '+'; empty: no OCR
    // (a deck's text is still read). `sourceOfCurrent` tells where the
    // picture just published came from.
    // `idle`: the worker runs at the lowest priority (false for tests on a
    // busy machine).
    TalkText(LiveHub& hub, std::string languages, std::function<TextSource()> sourceOfCurrent, bool idle = true);
    ~TalkText();
    TalkText(const TalkText&) = delete;
    TalkText& operator=(const TalkText&) = delete;

private:
    void Shown(const std::string& version);
    void Read(const std::string& version, const TextSource& source);

    LiveHub& hub_;
    std::function<TextSource()> sourceOfCurrent_;
    // Results cross to the event loop through this object: it goes after
    // the worker, and its queued calls with it.
    std::unique_ptr<QObject> context_;
    QTimer screenTimer_;
    std::string screenVersion_;
    std::unique_ptr<TextWorker> worker_;
};
