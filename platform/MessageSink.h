#pragma once
// The stand-in for a socket's hidden window: a QObject that receives the
// messages posted to it as queued Qt events and hands them to one handler.
// Deleting the sink discards the messages still queued for it.
#include <QObject>
#include <cstdint>
#include <functional>

class TMessageSink : public QObject {
public:
    using Handler = std::function<void(unsigned msg, intptr_t param)>;

    explicit TMessageSink(Handler handler) : handler_(std::move(handler)) {}
    // Queues `msg` for the handler; it runs when the event loop reaches it.
    void Post(unsigned msg, intptr_t param = 0);

protected:
    bool event(QEvent* e) override;

private:
    Handler handler_;
};
