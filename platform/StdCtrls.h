#pragma once
// Input controls of the options dialog: an editable combo box and a check box.
#include <string>
#include <vector>

#include "Controls.h"

class QComboBox;
class QCheckBox;

class TComboBox : public TControl {
public:
    explicit TComboBox(TComponent* owner);

    // The edit text; any text may be typed.
    std::string Text() const;
    void SetText(const std::string& text);
    std::vector<std::string> Items() const;
    void SetItems(const std::vector<std::string>& items);
    void AddItem(const std::string& item);
    // Index of the chosen list entry, -1 when the text matches none.
    int ItemIndex() const;
    void SetItemIndex(int index);

    QComboBox* Box() const;

private:
    void FontChanged() override;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TComponent* owner);

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);
    // taRightJustify: text to the right of the box (default);
    // taLeftJustify: text to the left.
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);

    TNotifyEvent OnClick;

    QCheckBox* Box() const;

private:
    void FontChanged() override;
    TAlignment alignment_ = taRightJustify;
};
