/*
 * Translates the component's stored settings into a QFileDialog, runs it and keeps the chosen
 * path. Execute() gives way to ExecuteHook when one is set; otherwise it builds a fresh dialog on
 * each call, so settings changed between calls take effect. NameFilters() turns the "|"-separated
 * filter text into Qt's form, in the same order, which is what lets the 1-based filter index pick
 * an entry.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>

std::function<bool(TOpenDialog&)> TOpenDialog::ExecuteHook;

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

void TOpenDialog::SetInitialDir(const std::string& folder) {
    initialDir_ = folder;
    if (initialDir_.size() > 1 && initialDir_.back() == '/') initialDir_.pop_back();
}

namespace {

// "*.jpg;*.jpeg" -> "*.jpg *.jpeg"; "*.*" matches every name, also one
// without a dot, as it does on Windows.
QString QtPatterns(const std::string& patterns) {
    QStringList list;
    for (const QString& p : QString::fromStdString(patterns).split(';', Qt::SkipEmptyParts))
        list << (p.trimmed() == "*.*" ? QStringLiteral("*") : p.trimmed());
    return list.join(' ');
}

}  // namespace

// "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All (*)". The last pattern needs no
// closing bar: `end` becomes the text's size, and `start` then lies past it and ends the loop.
QStringList TOpenDialog::NameFilters() const {
    QStringList filters;
    size_t start = 0;
    while (start < filter_.size()) {
        const auto bar = filter_.find('|', start);
        if (bar == std::string::npos) break;  // a name without patterns
        auto end = filter_.find('|', bar + 1);
        if (end == std::string::npos) end = filter_.size();
        const std::string name = filter_.substr(start, bar - start);
        filters << QString::fromStdString(name) + " (" + QtPatterns(filter_.substr(bar + 1, end - bar - 1)) + ")";
        start = end + 1;
    }
    return filters;
}

bool TOpenDialog::Execute() {
    if (ExecuteHook) return ExecuteHook(*this);
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title_), QString::fromStdString(initialDir_));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    // An index outside 1 to the number of filters is ignored, leaving Qt's own initial choice.
    if (filterIndex_ >= 1 && filterIndex_ <= filters.size()) dialog.selectNameFilter(filters[filterIndex_ - 1]);
    QString suffix = QString::fromStdString(defaultExt_);
    while (suffix.startsWith('*') || suffix.startsWith('.')) suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (!fileName_.empty()) dialog.selectFile(QString::fromStdString(fileName_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = dialog.selectedFiles().first().toStdString();
    return true;
}
