/*
 * Tests appMain against fake players, fake folders and in-memory preference stores. The failure
 * tests capture standard output and make one step throw. They check that the text is printed, the
 * task fails and the window gets no root view. The start-up test uses the home factory, which runs
 * last, as a probe to see that the settings and translations are already in place; it then waits
 * for the background sweep to remove only the stale file. The last test walks the about dialog to
 * the font licences registered at start-up.
 */
#include "core/app/entry.h"
#include "core/app/services.h"
#include "core/audio/audioplayer.h"
#include "core/base/usererror.h"
#include "core/settings/appsettings.h"
#include "core/ui/about.h"
#include "core/ui/dialogs.h"
#include "core/ui/mainwindow.h"
#include "core/ui/navigator.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filetimes.h"
#include "testsupport/memorystore.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kiv {
namespace {

// The services the entry uses, the rest left empty (set one by one: GCC 12 warns of members that
// a designated initializer leaves out).
Services entryServices(AudioPlayerFactory* players, KnownFolders* folders, PreferencesStore* preferences) {
    Services services;
    services.players = players;
    services.folders = folders;
    services.preferences = preferences;
    return services;
}

// Records the media title and whether load ran. When built with false, load throws a UserError
// whose multi-line text the first test looks for word for word on standard output.
class FakePlayers : public AudioPlayerFactory {
public:
    explicit FakePlayers(bool loads) : m_loads(loads) {}
    void setMediaTitle(const QString& title) override { mediaTitle = title; }
    void load() override {
        if (!m_loads)
            throw UserError("Не удалось загрузить библиотеку проигрывателя libmpv.\nФайл: x\nПричина: y");
        loaded = true;
    }
    std::shared_ptr<AudioPlayer> createPlayer() override { return nullptr; } // the entry makes none
    QString mediaTitle;
    bool loaded = false;

private:
    bool m_loads;
};

TEST(AppEntry, stopsBeforeTheRootViewWhenThePlayerCannotBeLoaded) {
    FakePlayers players(false);
    testing::FakeKnownFolders folders;
    testing::MemoryPreferencesStore store;
    MainWindow window;
    ::testing::internal::CaptureStdout();
    // The empty home factory is never called, because the failure comes at step 4.
    EXPECT_THROW(testing::waitFor(appMain(entryServices(&players, &folders, &store), window, {})), UserError);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Не удалось загрузить библиотеку проигрывателя libmpv.\nФайл: x\nПричина: y\n"),
              std::string::npos);
    // The title is set at step 3, before the load fails.
    EXPECT_EQ(players.mediaTitle, "kiv-editor");
    EXPECT_EQ(window.rootView(), nullptr);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(store.keys().isEmpty()); // the settings were never loaded
}

// A store that fails as soon as the settings read it, as a broken file system or a bug would.
class ThrowingStore : public testing::MemoryPreferencesStore {
public:
    // The std::runtime_error it throws takes appMain's std::exception branch, which prints what()
    // after the generic prefix.
    QStringList keys() const override { throw std::runtime_error("store: input/output error"); }
};

// A player back end that fails in a way other than the expected UserError.
class FailingPlayers : public FakePlayers {
public:
    // The base is built to load, so only m_fail decides what load does.
    explicit FailingPlayers(std::function<void()> fail) : FakePlayers(true), m_fail(std::move(fail)) {}
    void load() override { m_fail(); }

private:
    std::function<void()> m_fail;
};

TEST(AppEntry, printsEveryStartUpFailureOnStandardOutputAndStopsBeforeTheRootView) {
    const struct {
        const char* what;
        std::function<void()> failPlayers; // empty: the players load, the store fails
        const char* printed;
    } cases[] = {
        {"the player back end throws a standard exception",
         [] { throw std::runtime_error("bad mpv symbol"); }, "bad mpv symbol"},
        {"the settings store throws while the settings load", {}, "store: input/output error"},
        {"the player back end throws something that is no exception", [] { throw 42; },
         "Не удалось запустить kiv-editor"},
    };
    for (const auto& c : cases) {
        // An empty failPlayers becomes a load that does nothing, so the start reaches the settings
        // and fails on the broken store.
        FailingPlayers players(c.failPlayers ? c.failPlayers : [] {});
        testing::FakeKnownFolders folders;
        testing::MemoryPreferencesStore healthy;
        ThrowingStore broken;
        PreferencesStore* store = c.failPlayers ? static_cast<PreferencesStore*>(&healthy) : &broken;
        MainWindow window;
        ::testing::internal::CaptureStdout();
        bool failed = false;
        // Caught with catch (...) because one case throws an int, not an exception type.
        try {
            auto started =
                appMain(entryServices(&players, &folders, store), window, [] { return new QLabel("home"); });
            testing::waitFor(started);
        } catch (...) {
            failed = true;
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(failed) << c.what;
        // For the int case only the generic prefix is checked, since the printed message carries
        // nothing from the thrown value.
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(window.rootView(), nullptr) << c.what;
    }
}

TEST(AppEntry, loadsSettingsAndStartsTheSweepBeforeShowingTheRoot) {
    FakePlayers players(true);
    testing::FakeKnownFolders folders;
    testing::MemoryPreferencesStore store;
    store.setValue("songBpm:assets/songs/pop/Song.mid", 99.0);
    // Both temporary files carry the desk_export_ prefix, which is swept whatever the ending. 20
    // minutes is past the 600 s limit and 5 minutes (300 s) is not. The stale copy in the root
    // folder lies outside the swept folders.
    const QString stale = testing::makeAgedFile(folders.temporary(), "desk_export_1.cancel", 20 * 60);
    const QString fresh = testing::makeAgedFile(folders.temporary(), "desk_export_2.cancel", 5 * 60);
    const QString outside = testing::makeAgedFile(folders.root(), "desk_export_1.cancel", 20 * 60);

    MainWindow window;
    bool homeSeenSettings = false;
    QString homeSeenKeyName;
    // The factory runs at step 8, after every other step, so what it observes shows the order.
    testing::waitFor(appMain(entryServices(&players, &folders, &store), window, [&] {
        // The home page is made after every setting is in memory, and with the toolkit's words
        // already Russian (its menus' key names among them).
        homeSeenSettings = AppSettings::instance().songBpm("Song") == 99.0;
        homeSeenKeyName = QKeySequence(Qt::ShiftModifier | Qt::Key_Up).toString(QKeySequence::NativeText);
        return new QLabel("home");
    }));
    EXPECT_TRUE(players.loaded);
    EXPECT_TRUE(homeSeenSettings);
    // Shift+Вверх shows that the toolkit's Russian key names were loaded at step 1.
    EXPECT_EQ(homeSeenKeyName, "Shift+Вверх");
    // Set by the one-time estimate at step 6.
    EXPECT_TRUE(AppSettings::instance().legacyPracticeDone());
    ASSERT_NE(window.rootView(), nullptr);
    EXPECT_TRUE(window.isVisible());
    auto* root = qobject_cast<VelmoApp*>(window.rootView());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(qobject_cast<QLabel*>(root->navigator().home())->text(), "home");

    // appMain does not await the sweep, so the test polls for up to 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(stale); }, 5000));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST(AppEntry, theAboutDialogListsTheFontLicencesRegisteredAtStartUp) {
    FakePlayers players(true);
    testing::FakeKnownFolders folders;
    testing::MemoryPreferencesStore store;
    MainWindow window;
    testing::waitFor(
        appMain(entryServices(&players, &folders, &store), window, [] { return new QLabel("home"); }));
    auto* root = qobject_cast<VelmoApp*>(window.rootView());
    ASSERT_NE(root, nullptr);

    auto about = showAboutDialog(root->navigator().home());
    ThemedButton* viewLicenses = nullptr;
    QStringList dialogTexts;
    for (QLabel* label : root->dialogs().findChildren<QLabel*>())
        dialogTexts.append(label->text());
    for (ThemedButton* button : root->dialogs().findChildren<ThemedButton*>())
        if (button->text() == "Посмотреть лицензии")
            viewLicenses = button;
    EXPECT_TRUE(dialogTexts.contains("kiv-editor"));
    ASSERT_NE(viewLicenses, nullptr);
    // The click ends the dialog's task, which the next line waits for, and leaves the licence page
    // on top of the navigator.
    QTest::mouseClick(viewLicenses, Qt::LeftButton);
    testing::waitFor(about);

    auto* page = qobject_cast<LicensePage*>(root->navigator().top());
    ASSERT_NE(page, nullptr);
    QStringList names;
    for (const LicensePackage& package : page->packages())
        names.append(package.name);
    EXPECT_TRUE(names.contains("Manrope"));
    EXPECT_TRUE(names.contains("Unbounded"));
    // Each row shows an OFL text that names its own font.
    for (std::size_t i = 0; i < page->packages().size(); ++i) {
        QTest::mouseClick(page->packageRows()[i], Qt::LeftButton);
        EXPECT_TRUE(page->shownText().contains("SIL OPEN FONT LICENSE Version 1.1"))
            << page->shownName().toStdString();
        EXPECT_TRUE(page->shownText().contains(page->shownName())) << page->shownName().toStdString();
    }
    QTest::mouseClick(page->findChild<ThemedButton*>(), Qt::LeftButton); // back
    // Going back pops the licence page.
    EXPECT_EQ(root->navigator().top(), root->navigator().home());
    QCoreApplication::processEvents(); // the page's flow ends
}

} // namespace
} // namespace kiv
