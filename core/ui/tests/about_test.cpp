/*
 * Tests how licence texts are collected and counted, the licence page's rows and how a screen
 * reader hears them, and the about dialog's way to the licence page. Coroutine generators stand as
 * licence sources; each yields entries that list the packages one text covers. The about dialog
 * runs in the shell fixture, and its awaited result is waited on before the navigator is checked.
 */
#include "core/ui/about.h"
#include "core/ui/licenses.h"
#include "shellfixture.h"
#include "testsupport/accessiblenames.h"
#include "testsupport/wait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <qcoro/qcorogenerator.h>

#include <stdexcept>

namespace kiv {
namespace {

LicenseEntry entry(const QStringList& packages, const QString& text) {
    return LicenseEntry{packages, text};
}

// zlib gets its own text first and then one it shares with Qt, so zlib ends with two texts in
// yield order.
QCoro::Generator<LicenseEntry> zlibThenQt() {
    LicenseEntry zlib = entry({"zlib"}, "zlib licence");
    co_yield zlib;
    LicenseEntry shared = entry({"Qt", "zlib"}, "LGPL licence");
    co_yield shared;
}

// Throws after one yield, so the test can check that alpha's text is kept.
QCoro::Generator<LicenseEntry> failsAfterOne() {
    LicenseEntry alpha = entry({"alpha"}, "alpha licence");
    co_yield alpha;
    throw std::runtime_error("the next text cannot be loaded");
}

TEST(Licenses, groupsEntriesByPackageAlphabeticallyAndKeepsWhatAFailingSourceGave) {
    const std::vector<LicenseSource> sources = {&zlibThenQt, &failsAfterOne};
    const std::vector<LicensePackage> packages = collectLicenses(sources);
    // "alpha" sorts before "Qt" here although 'Q' comes before 'a' in character codes, so the
    // expected order ignores case.
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].name, "alpha");
    EXPECT_EQ(packages[0].texts, QStringList({"alpha licence"}));
    EXPECT_EQ(packages[1].name, "Qt");
    EXPECT_EQ(packages[1].texts, QStringList({"LGPL licence"}));
    EXPECT_EQ(packages[2].name, "zlib");
    EXPECT_EQ(packages[2].texts, QStringList({"zlib licence", "LGPL licence"}));
}

TEST(Licenses, countsLicencesInRussian) {
    const struct {
        int count;
        const char* shown;
    } cases[] = {{0, "Нет лицензий"}, {1, "1 лицензия"},   {2, "2 лицензии"},   {4, "4 лицензии"},
                 {5, "5 лицензий"},   {11, "11 лицензий"}, {21, "21 лицензия"}, {22, "22 лицензии"}};
    for (const auto& c : cases)
        EXPECT_EQ(AboutLabels::licenseCount(c.count), c.shown) << c.count;
}

TEST(LicensePage, showsTheFirstPackageAndAnyPackagePressed) {
    const std::vector<LicenseSource> sources = {&zlibThenQt};
    LicensePage page("kiv-editor", collectLicenses(sources));
    ASSERT_EQ(page.packageRows().size(), 2u);
    // Packages are sorted, so Qt comes first and is shown when the page opens.
    EXPECT_EQ(page.shownName(), "Qt");
    EXPECT_EQ(page.shownCount(), "1 лицензия");
    EXPECT_EQ(page.shownText(), "LGPL licence");

    QTest::mouseClick(page.packageRows()[1], Qt::LeftButton);
    EXPECT_EQ(page.selectedPackage(), 1);
    EXPECT_EQ(page.shownName(), "zlib");
    EXPECT_EQ(page.shownCount(), "2 лицензии");
    // zlib's two texts are shown together, in the order they were yielded.
    const QString text = page.shownText();
    EXPECT_TRUE(text.startsWith("zlib licence"));
    EXPECT_TRUE(text.endsWith("LGPL licence"));
}

// A reader hears the packages as a list whose shown entry is selected, not as check boxes.
TEST(LicensePage, readsAsAListOfPackagesWithTheShownOneSelected) {
    const std::vector<LicenseSource> sources = {&zlibThenQt};
    LicensePage page("kiv-editor", collectLicenses(sources));
    ASSERT_EQ(page.packageRows().size(), 2u);
    // The rows' common parent is the widget expected to speak as the list.
    QWidget* list = page.packageRows()[0]->parentWidget();
    EXPECT_EQ(testing::accessibleRole(list), QAccessible::List);
    // Fetches a row's accessible interface again at each call, so each check sees its current
    // state.
    const auto spoken = [&](int row) {
        return QAccessible::queryAccessibleInterface(page.packageRows()[row]);
    };
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(spoken(row)->role(), QAccessible::ListItem) << row;
        EXPECT_TRUE(spoken(row)->state().selectable) << row;
        EXPECT_EQ(spoken(row)->parent()->object(), list) << row;
    }
    EXPECT_EQ(spoken(0)->text(QAccessible::Name), "Qt");
    EXPECT_EQ(spoken(1)->text(QAccessible::Description), "2 лицензии");
    EXPECT_TRUE(spoken(0)->state().selected);
    EXPECT_FALSE(spoken(1)->state().selected);

    // The reader's press shows the package, as a click does.
    spoken(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(page.shownName(), "zlib");
    EXPECT_TRUE(spoken(1)->state().selected);
    EXPECT_FALSE(spoken(0)->state().selected);
    // No control on the page is left without a name a screen reader can speak.
    EXPECT_TRUE(testing::everyControlNamed(page));
}

// The words that the toolkit's English about box and licence page would show.
const QRegularExpression kEnglishAboutWords(QStringLiteral("\\b(View|Close|Licen[cs]es?|Powered|Back)\\b"));

// Every text a person meets in `root`: labels, buttons and their tooltips.
QStringList shownTexts(const QWidget& root) {
    // Collects label texts, button texts and button tooltips; empty strings are included but
    // cannot match the pattern.
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>())
        texts << label->text();
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>())
        texts << button->text() << button->toolTip();
    return texts;
}

class AboutDialogTest : public testing::ShellTest {
protected:
    // Looks only among the dialog host's buttons, and only at visible ones, so a hidden button
    // with the same label is not returned.
    ThemedButton* buttonLabelled(const QString& label) {
        for (ThemedButton* button : shell.dialogs().findChildren<ThemedButton*>())
            if (button->text() == label && button->isVisible())
                return button;
        return nullptr;
    }
};

TEST_F(AboutDialogTest, namesTheApplicationAndLeadsToTheLicencePage) {
    shell.setWindowTitle("kiv-editor");
    auto about = showAboutDialog(pageField);
    ASSERT_EQ(shell.dialogs().openCount(), 1);
    QStringList labels;
    for (QLabel* label : shell.dialogs().findChildren<QLabel*>())
        labels.append(label->text());
    EXPECT_TRUE(labels.contains("kiv-editor")) << labels.join("|").toStdString();
    // None of the texts in the dialog may be the English words of the pattern.
    EXPECT_FALSE(shownTexts(shell.dialogs()).join('|').contains(kEnglishAboutWords))
        << shownTexts(shell.dialogs()).join('|').toStdString();
    ASSERT_NE(buttonLabelled("Закрыть"), nullptr);
    QTest::mouseClick(buttonLabelled("Закрыть"), Qt::LeftButton);
    testing::waitFor(about);
    // Closing the dialog pushes no screen.
    EXPECT_EQ(shell.navigator().depth(), 0);

    auto again = showAboutDialog(pageField);
    ASSERT_NE(buttonLabelled("Посмотреть лицензии"), nullptr);
    QTest::mouseClick(buttonLabelled("Посмотреть лицензии"), Qt::LeftButton);
    // The licence button closes the dialog and pushes the licence page onto the navigator.
    testing::waitFor(again);
    EXPECT_EQ(shell.dialogs().openCount(), 0);
    auto* licences = qobject_cast<LicensePage*>(shell.navigator().top());
    ASSERT_NE(licences, nullptr);
    labels.clear();
    for (QLabel* label : licences->findChildren<QLabel*>())
        labels.append(label->text());
    EXPECT_TRUE(labels.contains("Лицензии"));
    EXPECT_FALSE(shownTexts(*licences).join('|').contains(kEnglishAboutWords))
        << shownTexts(*licences).join('|').toStdString();
    // The page shows the application name taken from the shell's window title.
    EXPECT_TRUE(labels.contains("kiv-editor"));

    // The first ThemedButton on the page is the back button, named only by its tooltip.
    ThemedButton* back = licences->findChild<ThemedButton*>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), "Назад");
    QTest::mouseClick(back, Qt::LeftButton);
    // Back pops the licence page, leaving the navigator empty again.
    EXPECT_EQ(shell.navigator().depth(), 0);
}

} // namespace
} // namespace kiv
