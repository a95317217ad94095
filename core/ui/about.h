#pragma once

#include "core/ui/licenses.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <vector>

class QAbstractButton;
class QLabel;
class QTextEdit;

namespace kiv {

// The words of the about dialog and its licence page. The dialog is the toolkit's standard one in
// its layout, but a Russian program's: its buttons and headings are Russian like every other text.
namespace AboutLabels {
inline const QString viewLicenses = QStringLiteral("Посмотреть лицензии");
inline const QString close = QStringLiteral("Закрыть");
inline const QString licenses = QStringLiteral("Лицензии");
inline const QString back = QStringLiteral("Назад");
inline const QString poweredBy = QStringLiteral("Создано на Qt");
// "Нет лицензий", "1 лицензия", "2 лицензии", "5 лицензий".
QString licenseCount(int count);
} // namespace AboutLabels

// The name the about dialog gives the application: the title of the nearest titled widget among
// `context` and its parents (the root view's "kiv-editor"), else the application's name.
QString applicationTitle(const QWidget* context);

// The toolkit's standard about dialog, in the dialog host of `context`: the application's title
// and the actions "Посмотреть лицензии" and "Закрыть". The first closes it and pushes the licence
// page of every registered licence (LicenseRegistry) on the navigator of `context`, when that is
// still there. Completes once the dialog has closed (and the page, if asked for, is shown).
QCoro::Task<void> showAboutDialog(QWidget* context);

// The licence page, "Лицензии": on the left the application's title and the packages with their
// licence counts, on the right the selected package (the first at the start) with the texts of
// its licences, selectable, one under the other with a rule between them. Its back button pops it
// off its navigator. UI thread only.
class LicensePage : public QWidget {
    Q_OBJECT

public:
    LicensePage(const QString& applicationName, std::vector<LicensePackage> packages,
                QWidget* parent = nullptr);

    const std::vector<LicensePackage>& packages() const { return m_packages; }
    // The row of each package, in the order listed; pressing one shows it on the right.
    const std::vector<QAbstractButton*>& packageRows() const { return m_rows; }
    int selectedPackage() const { return m_selected; }
    void selectPackage(int index);
    // What the right side shows: the package's name, its count line and its texts.
    QString shownName() const;
    QString shownCount() const;
    QString shownText() const;

private:
    std::vector<LicensePackage> m_packages;
    std::vector<QAbstractButton*> m_rows;
    int m_selected = -1;
    QLabel* m_name;
    QLabel* m_count;
    QTextEdit* m_text;
};

} // namespace kiv
