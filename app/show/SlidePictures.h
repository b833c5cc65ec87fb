#pragma once
// The slides as the projector shows them: drawn at the screen's own pixel
// size, aspect ratio kept. Deck pages are drawn afresh from the PDF; JPEG
// slides are scaled with a smooth filter. A worker thread prepares the
// slides next to the one on show, so a step finds its picture ready; only
// the pictures asked to be kept are held.
#include <QImage>
#include <QSize>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QObject;

struct SlideSource {
    std::string base;  // slide n is base + n + ext
    std::string ext;
    std::string pdf;   // when not empty, slide n is the PDF's page n
    bool operator==(const SlideSource&) const = default;
};

// Slide `n` of `source` fitted in `size`; a null image when it cannot be
// read (said on stderr).
QImage DrawSlide(const SlideSource& source, int n, QSize size);

class SlidePictures {
public:
    // Prepared pictures are announced through `context`'s thread (the GUI's).
    explicit SlidePictures(QObject* context);
    ~SlidePictures();
    SlidePictures(const SlidePictures&) = delete;
    SlidePictures& operator=(const SlidePictures&) = delete;

    void SetSource(const SlideSource& source);
    // Slide `n` at `size`: the prepared one, or drawn now.
    QImage Picture(int n, QSize size);
    // Whether slide `n` at `size` is ready.
    bool Ready(int n, QSize size) const;
    // Keeps the pictures of `slides` at `size` (drawing the missing ones on
    // the worker) and drops every other.
    void Keep(const std::vector<int>& slides, QSize size);
    // How many pictures are held, for the memory check.
    int Held() const;

    // A picture the worker drew has arrived.
    std::function<void(int n)> OnReady;

private:
    struct Shared;
    void Work();

    std::shared_ptr<Shared> shared_;
    QObject* context_;
    std::thread worker_;
};
