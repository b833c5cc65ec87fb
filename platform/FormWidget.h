#pragma once
// The top-level QWidget behind a TForm: it turns Qt's events into the
// form's events. Internal to the platform layer.
#include <QWidget>

class TForm;

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form);
    // Cut before the form goes, so no late event reaches it.
    void Detach() { form_ = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TForm* form_;
};
