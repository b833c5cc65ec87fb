#pragma once
// The options and about dialog: refresh delay, server port and screen
// capture mode; closing it stores and applies them.
#include "Forms.h"
#include "Labels.h"
#include "StdCtrls.h"

class TForm1;
class TLnkLabel;

class TForm2 : public TForm {
public:
    TForm2(TComponent* owner, TForm1& main);

    TComboBox* ComboBox1;
    TLabel* Label1;
    TLabel* Label2;
    TComboBox* ComboBox2;
    TRxLabel* RxLabel1;
    TLabel* Label3;
    TLabel* Label4;
    TLnkLabel* LnkLabel1;
    TCheckBox* CheckBox1;

    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormCreate(TObject* Sender);

private:
    void CreateControls();

    TForm1& main_;
};
