#include <gtest/gtest.h>

#include <string>

#include "Dialogs.h"

namespace {

TEST(OpenDialog, FilterBecomesQtNameFilters) {
    TOpenDialog dialog(nullptr);
    dialog.SetFilter("Graphics (jpg)|*.jpg|All Files|*.*");
    EXPECT_EQ(dialog.NameFilters(), (QStringList{"Graphics (jpg) (*.jpg)", "All Files (*)"}));
    dialog.SetFilter("Pictures|*.jpg;*.jpeg|Lonely");
    EXPECT_EQ(dialog.NameFilters(), (QStringList{"Pictures (*.jpg *.jpeg)"}));
    dialog.SetFilter("");
    EXPECT_TRUE(dialog.NameFilters().isEmpty());
}

TEST(OpenDialog, InitialFolderIsStoredWithoutItsFinalSlashExceptTheRoot) {
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {{"/", "/"}, {"/home/anna/talk/", "/home/anna/talk"}, {"/home/anna", "/home/anna"}, {"", ""}};
    TOpenDialog dialog(nullptr);
    for (const auto& c : cases) {
        dialog.SetInitialDir(c.given);
        EXPECT_EQ(dialog.InitialDir(), c.stored) << c.given;
    }
}

TEST(OpenDialog, ExecuteGoesThroughTheHookAndCancelKeepsTheName) {
    TOpenDialog dialog(nullptr);
    dialog.SetTitle("Select 1st Slide");
    TOpenDialog::ExecuteHook = [](TOpenDialog& d) {
        EXPECT_EQ(d.Title(), "Select 1st Slide");
        d.SetFileName("/tmp/Slide1.jpg");
        return true;
    };
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), "/tmp/Slide1.jpg");
    TOpenDialog::ExecuteHook = [](TOpenDialog&) { return false; };
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), "/tmp/Slide1.jpg");
    TOpenDialog::ExecuteHook = nullptr;
}

}  // namespace
