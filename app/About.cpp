#include "About.h"

#include "Glyphs.h"
#include "IniFiles.h"
#include "LnkLabel.h"
#include "Product.h"
#include "Slide.h"

TForm2::TForm2(TComponent* owner, TForm1& main) : TForm(owner), main_(main) {
    CreateControls();
    OnClose = TCloseEvent(this, &TForm2::FormClose);
    OnCreate = TNotifyEvent(this, &TForm2::FormCreate);
}

void TForm2::CreateControls() {
    SetCaption(std::string("About ") + kProductTitle);
    SetBorderStyle(bsDialog);
    SetPosition(poMainFormCenter);
    SetClientWidth(255);
    SetClientHeight(164);
    Font().SetName("MS Sans Serif");
    Font().SetHeight(-11);
    SetIcon(ProgramIcon());

    // Labels size themselves to their text, so the texts fit in any font.
    auto label = [this](int left, int top, int width, int height, const std::string& caption) {
        auto* l = new TLabel(this);
        l->SetBounds(left, top, width, height);
        l->SetCaption(caption);
        return l;
    };
    Label1 = label(8, 124, 70, 13, "Refresh Delay:");
    Label2 = label(144, 124, 35, 13, "IP Port:");

    RxLabel1 = new TRxLabel(this);
    RxLabel1->SetAutoSize(false);
    RxLabel1->SetBounds(8, 8, 241, 41);
    RxLabel1->SetCaption(kProductTitle);
    RxLabel1->Font().SetName("Arial");
    RxLabel1->Font().SetHeight(-43);
    RxLabel1->Font().SetStyle(fsBold);
    RxLabel1->SetShadowSize(2);
    RxLabel1->SetShadowColor(clBtnHighlight);
    RxLabel1->SetShadowPos(spRightBottom);
    RxLabel1->SetTransparent(true);

    Label3 = label(16, 80, 138, 13, kMakerNotice);
    Label4 = label(16, 56, 66, 16, kProductVersion);
    Label4->Font().SetHeight(-13);

    LnkLabel1 = new TLnkLabel(this);
    LnkLabel1->SetAutoSize(false);
    LnkLabel1->SetBounds(16, 96, 94, 13);
    LnkLabel1->SetCaption(kMakerName);
    LnkLabel1->SetLink(kHomePage);
    LnkLabel1->SetHint("Web page");
    LnkLabel1->SetShowHint(true);
    LnkLabel1->SetCursor(crHandPoint);
    LnkLabel1->Font().SetColor(clBlue);
    LnkLabel1->Font().SetStyle(fsUnderline);
    LnkLabel1->SetEnterFontColor(clRed);
    LnkLabel1->SetLeaveFontColor(clBlue);
    LnkLabel1->SetVisitedColor(clNavy);
    LnkLabel1->SetTransparent(true);

    ComboBox1 = new TComboBox(this);
    ComboBox1->SetBounds(88, 120, 41, 21);
    ComboBox1->SetItems({"3", "5", "8", "10", "15"});
    ComboBox2 = new TComboBox(this);
    ComboBox2->SetBounds(190, 120, 49, 21);
    ComboBox2->SetItems({"80", "8080", "5734", "7721"});

    CheckBox1 = new TCheckBox(this);
    CheckBox1->SetBounds(8, 144, 129, 17);
    CheckBox1->SetCaption("Screen Capture Mode");
    CheckBox1->SetAlignment(taLeftJustify);
}

void TForm2::FormCreate(TObject*) { CheckBox1->SetChecked(main_.State.CaptureMode); }

void TForm2::FormClose(TObject*, TCloseAction&) {
    main_.HttpServer1->Stop();
    TIniFile ini(main_.SettingsFile());
    ini.WriteString(kSettingsSection, "Refresh", ComboBox1->Text());
    // The port of this run's --port is not the presenter's choice to keep.
    if (!main_.IsRunOnlyPort(ComboBox2->Text())) ini.WriteString(kSettingsSection, "Port", ComboBox2->Text());
    ini.WriteString(kSettingsSection, "SendScreen", CheckBox1->Checked() ? "1" : "0");
    const bool capture = CheckBox1->Checked();
    main_.Talk.SetCaptureMode(capture);
    main_.Showbtn->SetEnabled(!capture);
    main_.Image1->SetVisible(!capture);
    main_.Screenlbl->SetVisible(capture);
    main_.HttpServer1->SetPort(ComboBox2->Text());
    main_.ShowAddressInCaption();
    if (capture) {
        main_.PriorBtn->Hide();
        main_.NextBtn->Hide();
    } else {
        main_.EndScreenSharing();
        main_.HttpServer1->Start();
    }
}
