#include "TalkText.h"

#include "Application.h"
#include "LiveHub.h"
#include "SlideText.h"
#include "TextWorker.h"

TalkText::TalkText(LiveHub& hub, std::string languages, std::function<TextSource()> sourceOfCurrent, bool idle)
    : hub_(hub), sourceOfCurrent_(std::move(sourceOfCurrent)), context_(std::make_unique<QObject>()) {
    screenTimer_.setSingleShot(true);
    screenTimer_.setInterval(kScreenTextDelay);
    screenTimer_.callOnTimeout(GuardedSlot([this] {
        // Still on screen after the delay: worth reading.
        if (hub_.History().Current() == screenVersion_) Read(screenVersion_, {.screen = true});
    }));
    QObject* context = context_.get();
    worker_ = std::make_unique<TextWorker>(
        std::move(languages), [this, context](const std::string& version, const SlideText& text, int slide) {
            // On the worker: the JSON is made here, the event loop only keeps it.
            std::string json = SlideTextJson(text, slide);
            QMetaObject::invokeMethod(
                context, GuardedSlot([this, version, json = std::move(json)]() mutable { hub_.SetText(version, std::move(json)); }),
                Qt::QueuedConnection);
        },
        idle);
    hub_.OnShown = [this](const std::string& version) { Shown(version); };
}

TalkText::~TalkText() {
    hub_.OnShown = nullptr;
    worker_.reset();
}

void TalkText::Shown(const std::string& version) {
    if (hub_.HasText(version)) return;  // shown before, read then
    const TextSource source = sourceOfCurrent_();
    if (source.screen) {
        screenVersion_ = version;
        screenTimer_.start();
        return;
    }
    Read(version, source);
}

void TalkText::Read(const std::string& version, const TextSource& source) {
    TextJob job;
    job.version = version;
    job.slide = source.slide;
    if (!source.pdf.empty()) {
        job.pdf = source.pdf;
        job.page = source.page;
    } else {
        job.jpeg = hub_.Find(version);
        if (!job.jpeg) return;  // gone with a new talk
    }
    worker_->Submit(std::move(job));
}
