#pragma once
// Receives the desktop portal's signals: QtDBus hands signals only to slots.
#include <QObject>
#include <QVariantMap>

class PortalSignals : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    uint response = 2;  // the portal's "other error" until it answers
    QVariantMap results;
    bool sessionClosed = false;

public slots:
    // org.freedesktop.portal.Request.Response
    void Response(uint code, const QVariantMap& answer) {
        answered = true;
        response = code;
        results = answer;
    }
    // org.freedesktop.portal.Session.Closed
    void Closed(const QVariantMap&) { sessionClosed = true; }
};
