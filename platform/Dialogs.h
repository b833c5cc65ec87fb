#pragma once
// The file-open dialog component.
#include <QStringList>
#include <functional>
#include <string>

#include "Component.h"

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner);

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }
    // "Name|patterns|Name|patterns", patterns separated by ";".
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& filter) { filter_ = filter; }
    // 1-based index of the filter chosen first.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    // Added to a typed name without extension ("jpg", ".jpg" or "*.jpg").
    const std::string& DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const std::string& ext) { defaultExt_ = ext; }
    // The folder the dialog opens in. It is stored without a final "/",
    // except for the root "/" itself.
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& folder);
    // The chosen file's full path; a cancelled dialog leaves it as it was.
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }

    // Runs the dialog modally; true when a file was chosen.
    bool Execute();

    // When set, Execute() calls this instead of showing a dialog (tests
    // answer the dialog through it): it may set FileName and returns
    // whether the dialog was confirmed.
    static std::function<bool(TOpenDialog&)> ExecuteHook;

    // The filter as Qt name filters ("Graphics (jpg) (*.jpg)", "All Files (*)").
    QStringList NameFilters() const;

private:
    std::string title_;
    std::string filter_;
    int filterIndex_ = 1;
    std::string defaultExt_;
    std::string initialDir_;
    std::string fileName_;
};
