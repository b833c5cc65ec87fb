/*
 * Carries a message number and its parameter through Qt's event queue, under an event type of its
 * own, to the sink's handler; other events go on to QObject.
 */
#include "MessageSink.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(unsigned msg, intptr_t param) : QEvent(kMessageEventType), msg_(msg), param_(param) {}
    unsigned msg_;
    intptr_t param_;
};

}  // namespace

void TMessageSink::Post(unsigned msg, intptr_t param) {
    // The queue owns the event from here and deletes it after delivery.
    QCoreApplication::postEvent(this, new TMessageEvent(msg, param));
}

bool TMessageSink::event(QEvent* e) {
    if (e->type() != kMessageEventType) return QObject::event(e);
    const auto* m = static_cast<TMessageEvent*>(e);
    // The handler catches what its code raises; nothing may cross Qt's frames.
    if (handler_) handler_(m->msg_, m->param_);
    return true;
}
