#include "StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "Application.h"

TComboBox::TComboBox(TComponent* owner) : TControl(owner, new QComboBox) {
    Box()->setEditable(true);
    // Typed text stays text; it is never added to the list.
    Box()->setInsertPolicy(QComboBox::NoInsert);
    SetBounds(0, 0, 145, 21);
}

QComboBox* TComboBox::Box() const { return static_cast<QComboBox*>(Widget()); }

std::string TComboBox::Text() const { return Box()->currentText().toStdString(); }

void TComboBox::SetText(const std::string& text) { Box()->setEditText(QString::fromStdString(text)); }

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < Box()->count(); ++i) items.push_back(Box()->itemText(i).toStdString());
    return items;
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    const QString text = Box()->currentText();
    Box()->clear();
    for (const auto& item : items) Box()->addItem(QString::fromStdString(item));
    Box()->setEditText(text);
}

void TComboBox::AddItem(const std::string& item) {
    const QString text = Box()->currentText();
    Box()->addItem(QString::fromStdString(item));
    Box()->setEditText(text);
}

int TComboBox::ItemIndex() const { return Box()->findText(Box()->currentText(), Qt::MatchExactly); }

void TComboBox::SetItemIndex(int index) {
    if (index < 0 || index >= Box()->count()) Box()->setEditText(QString());
    else Box()->setCurrentIndex(index);
}

void TComboBox::FontChanged() {
    Box()->setFont(Font().ToQFont());
}

TCheckBox::TCheckBox(TComponent* owner) : TControl(owner, new QCheckBox) {
    QObject::connect(Box(), &QCheckBox::toggled, [this] { Guarded([this] { OnClick(this); }); });
    SetBounds(0, 0, 97, 17);
}

QCheckBox* TCheckBox::Box() const { return static_cast<QCheckBox*>(Widget()); }

std::string TCheckBox::Caption() const { return Box()->text().toStdString(); }

void TCheckBox::SetCaption(const std::string& caption) { Box()->setText(QString::fromStdString(caption)); }

bool TCheckBox::Checked() const { return Box()->isChecked(); }

void TCheckBox::SetChecked(bool checked) { Box()->setChecked(checked); }

void TCheckBox::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    Box()->setLayoutDirection(alignment == taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

void TCheckBox::FontChanged() {
    Box()->setFont(Font().ToQFont());
}
