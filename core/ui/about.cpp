/*
 * Shows an About dialog titled with the application's window title. When its licences button is
 * chosen, it pushes a LicensePage onto the nearest Navigator, built from the licence sources read
 * only at that moment. The page has an app bar with a back button that pops it, a fixed-width
 * scrolling list of checkable package rows in one QButtonGroup, and a detail column. selectPackage
 * ties the two together: it checks the chosen row and fills the detail column with that package's
 * name, licence count and texts.
 */
#include "about.h"

#include "core/music/pluralru.h"
#include "core/ui/accessiblerole.h"
#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace kiv {

namespace {

// The answer of "Посмотреть лицензии".
const QString kShowLicenses = QStringLiteral("licenses");

// The list column of the page, as wide as a phone-sized master column.
constexpr int kListWidth = 320;
// Heights of the app bar and of each package row, in pixels.
constexpr int kAppBarHeight = 56;
constexpr int kRowHeight = 56;

// Plain-text format keeps package names and other label text from being read as rich text.
QLabel* label(const QString& text, const QFont& font, QPalette::ColorRole role = QPalette::WindowText) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setForegroundRole(role);
    return label;
}

// A 1-pixel line painted with the Mid role. It stretches horizontally by default, so the vertical
// divider has to change its size policy and lift the maximum height that setFixedSize set to 1.
QWidget* rule() {
    auto* line = new QWidget;
    line->setFixedSize(1, 1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setAutoFillBackground(true);
    line->setBackgroundRole(QPalette::Mid);
    return line;
}

// One package of the list: its name over its licence count, tinted while selected.
class PackageRow : public QAbstractButton {
public:
    // The row is checkable so the page's QButtonGroup, exclusive by default, keeps one row checked
    // at a time. The licence count is both painted and given as the accessible description.
    PackageRow(const QString& name, const QString& count) : m_count(count) {
        // One entry of the list, selected or not, rather than a check box; read with its count.
        setAccessibleRole(this, QAccessible::ListItem);
        setAccessibleDescription(count);
        setText(name);
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kRowHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // A checked row gets the full secondary-container tint and a hovered row half of it, drawn as
    // a rounded shape inset 8 px sideways and 2 px vertically. The name is drawn at the top and
    // the count at the bottom of a further 16 by 8 px inset.
    void paintEvent(QPaintEvent*) override {
        const ColorScheme colors = Theme::of(this).colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(8, 2, -8, -2);
        if (isChecked() || underMouse()) {
            painter.setPen(Qt::NoPen);
            QColor tint = colors.secondaryContainer;
            if (!isChecked())
                tint.setAlphaF(0.5f);
            painter.setBrush(tint);
            painter.drawRoundedRect(shape, 8, 8);
        }
        const QRect area = shape.toRect().adjusted(16, 8, -16, -8);
        painter.setFont(pixelFont(14, QFont::Medium));
        painter.setPen(isChecked() ? colors.onSecondaryContainer : colors.onSurface);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, text());
        painter.setFont(pixelFont(12));
        painter.setPen(colors.onSurfaceVariant);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignBottom, m_count);
    }

private:
    QString m_count;
};

// Only the licences button carries kShowLicenses as its value, which showAboutDialog compares the
// answer against.
DialogSpec aboutDialog(const QString& name) {
    DialogSpec spec;
    spec.title = name;
    DialogButton licenses;
    licenses.label = AboutLabels::viewLicenses;
    licenses.value = kShowLicenses;
    DialogButton close;
    close.label = AboutLabels::close;
    spec.buttons.push_back(licenses);
    spec.buttons.push_back(close);
    return spec;
}

} // namespace

// Zero has its own phrase. Any other count is followed by the form pluralRu picks from the three
// given noun forms.
QString AboutLabels::licenseCount(int count) {
    if (count == 0)
        return QStringLiteral("Нет лицензий");
    return QStringLiteral("%1 %2").arg(count).arg(
        pluralRu(count, QStringLiteral("лицензия"), QStringLiteral("лицензии"), QStringLiteral("лицензий")));
}

// Walks up from context through its parents and returns the first non-empty window title. With no
// such title, or a null context, it falls back to the application name.
QString applicationTitle(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget())
        if (!w->windowTitle().isEmpty())
            return w->windowTitle();
    return QCoreApplication::applicationName();
}

// The QPointer is checked after the await because context may be destroyed while the dialog is
// open. Only an answer equal to kShowLicenses goes on to the licence page.
QCoro::Task<void> showAboutDialog(QWidget* context) {
    QPointer<QWidget> guard(context);
    const QString name = applicationTitle(context);
    QCoro::Task<ModalAnswer> shown = showDialog(context, aboutDialog(name));
    const ModalAnswer answer = co_await shown;
    if (!guard || !answer || answer->toString() != kShowLicenses)
        co_return;
    // Without a Navigator above the context, nothing is shown.
    Navigator* navigator = Navigator::of(guard);
    if (!navigator)
        co_return;
    // The sources run only now: the licence texts are read when somebody asks for them.
    auto* page = new LicensePage(name, collectLicenses(LicenseRegistry::sources()));
    // Not awaited: the page closes itself with its back button.
    QCoro::Task<QVariant> pushed = navigator->push(page);
    (void)pushed;
}

// Takes ownership of the package list, then builds the page top to bottom: app bar, rule, then the
// list and detail columns side by side.
LicensePage::LicensePage(const QString& applicationName, std::vector<LicensePackage> packages,
                         QWidget* parent)
    : QWidget(parent), m_packages(std::move(packages)), m_name(label({}, pixelFont(22, QFont::DemiBold))),
      m_count(label({}, pixelFont(14), QPalette::PlaceholderText)), m_text(new QTextEdit) {
    auto* back = new ThemedButton(QStringLiteral("←"));
    back->setToolTip(AboutLabels::back);
    back->setFont(pixelFont(20));
    // Looks up the Navigator at click time, so a page not currently inside a Navigator ignores the
    // click.
    connect(back, &QPushButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this))
            navigator->pop();
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 16, 0);
    bar->setSpacing(8);
    bar->addWidget(back);
    bar->addWidget(label(AboutLabels::licenses, pixelFont(20, QFont::DemiBold)));
    bar->addStretch();
    auto* barWidget = new QWidget;
    barWidget->setFixedHeight(kAppBarHeight);
    barWidget->setLayout(bar);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(0, 16, 0, 16);
    list->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 0, 24, 16);
    header->setSpacing(4);
    header->addWidget(label(applicationName, pixelFont(22, QFont::DemiBold)));
    header->addWidget(label(AboutLabels::poweredBy, pixelFont(13), QPalette::PlaceholderText));
    list->addLayout(header);
    auto* group = new QButtonGroup(this);
    // The rows in a box of their own, which a reader announces as the list of packages.
    auto* packageList = new QWidget;
    setAccessibleRole(packageList, QAccessible::List);
    packageList->setAccessibleName(AboutLabels::licenses);
    auto* rows = new QVBoxLayout(packageList);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Each row's index is captured by value, so a click selects the package at that position in
    // m_packages.
    for (std::size_t i = 0; i < m_packages.size(); ++i) {
        const int count = static_cast<int>(m_packages[i].texts.size());
        auto* row = new PackageRow(m_packages[i].name, AboutLabels::licenseCount(count));
        group->addButton(row);
        m_rows.push_back(row);
        rows->addWidget(row);
        connect(row, &QAbstractButton::clicked, this, [this, i] { selectPackage(static_cast<int>(i)); });
    }
    list->addWidget(packageList);
    list->addStretch();
    auto* listWidget = new QWidget;
    listWidget->setLayout(list);
    auto* listScroll = new QScrollArea;
    listScroll->setWidget(listWidget);
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listScroll->viewport()->setAutoFillBackground(false);
    listWidget->setAutoFillBackground(false);
    // The list keeps a fixed width, and the detail column takes all the remaining width through
    // its stretch factor of 1.
    listScroll->setFixedWidth(kListWidth);

    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(pixelFont(13));
    m_text->viewport()->setAutoFillBackground(false);
    // The text is read-only but can still be selected, by mouse or keyboard, for copying.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* detail = new QVBoxLayout;
    detail->setContentsMargins(32, 24, 24, 0);
    detail->setSpacing(4);
    detail->addWidget(m_name);
    detail->addWidget(m_count);
    detail->addSpacing(16);
    detail->addWidget(m_text, 1);

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(listScroll);
    QWidget* divider = rule();
    divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Lifts the 1-pixel maximum height set by rule() so the divider can fill the columns' height.
    divider->setMaximumHeight(QWIDGETSIZE_MAX);
    columns->addWidget(divider);
    columns->addLayout(detail, 1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(barWidget);
    page->addWidget(rule());
    page->addLayout(columns, 1);

    // An empty package list leaves the name, count and text empty.
    if (!m_packages.empty())
        selectPackage(0);
}

// Out-of-range indices are ignored. Checking the row makes the exclusive group uncheck the
// previously selected one.
void LicensePage::selectPackage(int index) {
    if (index < 0 || index >= static_cast<int>(m_packages.size()))
        return;
    m_selected = index;
    m_rows[static_cast<std::size_t>(index)]->setChecked(true);
    const LicensePackage& package = m_packages[static_cast<std::size_t>(index)];
    m_name->setText(package.name);
    m_count->setText(AboutLabels::licenseCount(static_cast<int>(package.texts.size())));
    // Texts go in as plain text, never as markup; a rule separates one licence from the next.
    m_text->clear();
    QTextCursor cursor(m_text->document());
    for (qsizetype i = 0; i < package.texts.size(); ++i) {
        if (i > 0) {
            // A block that draws a full-width horizontal rule is followed by a fresh default
            // block, so the next licence text does not inherit the ruler format.
            QTextBlockFormat ruled;
            ruled.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                              QTextLength(QTextLength::PercentageLength, 100));
            cursor.insertBlock(ruled);
            cursor.insertBlock(QTextBlockFormat());
        }
        cursor.insertText(package.texts[i].trimmed());
    }
    // Moves the view back to the top of the first licence after the text is replaced.
    m_text->moveCursor(QTextCursor::Start);
}

// The shown accessors read back exactly what the detail column currently displays, not the stored
// package data.
QString LicensePage::shownName() const {
    return m_name->text();
}

QString LicensePage::shownCount() const {
    return m_count->text();
}

QString LicensePage::shownText() const {
    return m_text->toPlainText();
}

} // namespace kiv
