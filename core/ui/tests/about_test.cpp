#include "core/ui/about.h"
#include "core/ui/licenses.h"
#include "shellfixture.h"
#include "testsupport/wait.h"

#include <QLabel>
#include <qcoro/qcorogenerator.h>

#include <stdexcept>

namespace kiv {
namespace {

LicenseEntry entry(const QStringList& packages, const QString& text) {
    return LicenseEntry{packages, text};
}

QCoro::Generator<LicenseEntry> zlibThenQt() {
    LicenseEntry zlib = entry({"zlib"}, "zlib licence");
    co_yield zlib;
    LicenseEntry shared = entry({"Qt", "zlib"}, "LGPL licence");
    co_yield shared;
}

QCoro::Generator<LicenseEntry> failsAfterOne() {
    LicenseEntry alpha = entry({"alpha"}, "alpha licence");
    co_yield alpha;
    throw std::runtime_error("the next text cannot be loaded");
}

TEST(Licenses, groupsEntriesByPackageAlphabeticallyAndKeepsWhatAFailingSourceGave) {
    const std::vector<LicenseSource> sources = {&zlibThenQt, &failsAfterOne};
    const std::vector<LicensePackage> packages = collectLicenses(sources);
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].name, "alpha");
    EXPECT_EQ(packages[0].texts, QStringList({"alpha licence"}));
    EXPECT_EQ(packages[1].name, "Qt");
    EXPECT_EQ(packages[1].texts, QStringList({"LGPL licence"}));
    EXPECT_EQ(packages[2].name, "zlib");
    EXPECT_EQ(packages[2].texts, QStringList({"zlib licence", "LGPL licence"}));
}

TEST(Licenses, countsLicencesInTheToolkitsWords) {
    EXPECT_EQ(ToolkitLabels::licenseCount(0), "No licenses");
    EXPECT_EQ(ToolkitLabels::licenseCount(1), "1 license");
    EXPECT_EQ(ToolkitLabels::licenseCount(2), "2 licenses");
}

TEST(LicensePage, showsTheFirstPackageAndAnyPackagePressed) {
    const std::vector<LicenseSource> sources = {&zlibThenQt};
    LicensePage page("kiv-editor", collectLicenses(sources));
    ASSERT_EQ(page.packageRows().size(), 2u);
    EXPECT_EQ(page.shownName(), "Qt");
    EXPECT_EQ(page.shownCount(), "1 license");
    EXPECT_EQ(page.shownText(), "LGPL licence");

    QTest::mouseClick(page.packageRows()[1], Qt::LeftButton);
    EXPECT_EQ(page.selectedPackage(), 1);
    EXPECT_EQ(page.shownName(), "zlib");
    EXPECT_EQ(page.shownCount(), "2 licenses");
    const QString text = page.shownText();
    EXPECT_TRUE(text.startsWith("zlib licence"));
    EXPECT_TRUE(text.endsWith("LGPL licence"));
}

class AboutDialogTest : public testing::ShellTest {
protected:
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
    ASSERT_NE(buttonLabelled("Close"), nullptr);
    QTest::mouseClick(buttonLabelled("Close"), Qt::LeftButton);
    testing::waitFor(about);
    EXPECT_EQ(shell.navigator().depth(), 0);

    auto again = showAboutDialog(pageField);
    ASSERT_NE(buttonLabelled("View licenses"), nullptr);
    QTest::mouseClick(buttonLabelled("View licenses"), Qt::LeftButton);
    testing::waitFor(again);
    EXPECT_EQ(shell.dialogs().openCount(), 0);
    auto* licences = qobject_cast<LicensePage*>(shell.navigator().top());
    ASSERT_NE(licences, nullptr);
    labels.clear();
    for (QLabel* label : licences->findChildren<QLabel*>())
        labels.append(label->text());
    EXPECT_TRUE(labels.contains("Licenses"));
    EXPECT_TRUE(labels.contains("kiv-editor"));

    ThemedButton* back = licences->findChild<ThemedButton*>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), "Back");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(shell.navigator().depth(), 0);
}

} // namespace
} // namespace kiv
