#include "core/settings/appsettings.h"
#include "core/ui/mainwindow.h"
#include "host/hostmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

int runWith(const HostOptions& options) {
    static char name[] = "kiv-editor";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    return runHost(argc, argv, options);
}

TEST(Host, showsOneWindowWithItsFrameAndEndsWithZeroWhenItCloses) {
    QRect frame;
    QString title, organisation, application;
    bool shown = false;
    HostOptions options;
    options.onShown = [&](MainWindow& window) {
        shown = true;
        frame = window.frameGeometry();
        title = window.windowTitle();
        organisation = QCoreApplication::organizationName();
        application = QCoreApplication::applicationName();
        QTimer::singleShot(0, &window, &QWidget::close);
    };
    EXPECT_EQ(runWith(options), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "kiv-editor");
    // The names of the per-user folders, shared with the Windows host's version block.
    EXPECT_EQ(organisation, "KIV");
    EXPECT_EQ(application, "kiv-editor");
    EXPECT_EQ(frame, QRect(10, 10, 1280, 720));
}

TEST(Host, endsWithOneAndShowsNoWindowWhenThePlayerLibraryIsMissing) {
    bool shown = false;
    HostOptions options;
    options.mpvLibrary = "libmpv-not-here.so.2";
    options.onShown = [&](MainWindow&) { shown = true; };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runWith(options), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Не удалось загрузить библиотеку проигрывателя libmpv."), std::string::npos) << out;
    EXPECT_NE(out.find("libmpv-not-here.so.2"), std::string::npos);
    EXPECT_FALSE(shown);
}

// A home of its own, so that the other host tests, run beside this one, never read its settings.
struct OwnHome {
    QTemporaryDir home;
    QByteArray real = qgetenv("HOME");

    OwnHome() {
        qputenv("HOME", QFile::encodeName(home.path()));
        QCoreApplication::setOrganizationName("KIV");
        QCoreApplication::setApplicationName("kiv-editor");
    }
    ~OwnHome() { qputenv("HOME", real); }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

    // The folder the host keeps its settings in, made.
    QString settingsFolder() const {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }
};

TEST(Host, startsWithDefaultsAndKeepsTheOldBytesWhenTheSettingsFileIsDamaged) {
    const OwnHome home;
    const QString folder = home.settingsFolder();
    const QString path = QDir(folder).filePath("settings.json");
    // Cut off in the middle of a history, as a write interrupted by a power cut would leave it.
    const QByteArray truncated =
        R"({"migratedSongIdsV2":true,"replayLimit":500,"hist:Песня":"[{\"o\":80,\"r\":75,\"t\":17)";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(truncated);
    }

    int replayLimit = 0;
    qsizetype histories = -1;
    HostOptions options;
    options.onShown = [&](MainWindow& window) {
        replayLimit = AppSettings::instance().replayLimit();
        histories = AppSettings::instance().allRecordsById().size();
        QTimer::singleShot(0, &window, &QWidget::close);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runWith(options), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(replayLimit, 200);
    EXPECT_EQ(histories, 0);
    QFile aside(path + ".damaged-1");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), truncated);
    EXPECT_NE(err.find(QDir::toNativeSeparators(aside.fileName()).toStdString()), std::string::npos) << err;
    EXPECT_TRUE(folder.startsWith(home.home.path())) << folder.toStdString();
}

// A change that met another editor's lock is written as the program ends, whichever way it ends;
// where the lock is still held then, a message box says so before the program is gone.
TEST(Host, writesTheSettingsLeftAsItEndsAndSaysWhenItCannot) {
    const struct {
        const char* what;
        bool byTheMenu;      // the menu's "Выход" rather than the window's close
        bool lockFreedFirst; // the other editor is done by the end
    } cases[] = {
        {"closed", false, true},
        {"ended by the menu", true, true},
        {"closed while the other editor still writes", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnHome home;
        const QString path = QDir(home.settingsFolder()).filePath("settings.json");
        std::unique_ptr<QLockFile> otherEditor;
        bool written = true;
        QString boxText, boxReason;
        QStringList boxButtons;
        HostOptions options;
        options.onShown = [&](MainWindow& window) {
            otherEditor = std::make_unique<QLockFile>(path + ".lock");
            ASSERT_TRUE(otherEditor->tryLock(0));
            written = AppSettings::instance().setNoteFieldZoom(3.0);
            if (c.lockFreedFirst)
                otherEditor->unlock();
            // Looks at each turn of whatever event loop runs, the box's own included.
            auto* look = new QTimer(qApp);
            QObject::connect(look, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible() || !boxText.isEmpty())
                    return;
                boxText = box->text();
                boxReason = box->informativeText();
                for (QAbstractButton* button : box->buttons())
                    boxButtons.append(button->text());
                box->buttons().front()->click();
            });
            look->start(0);
            if (c.byTheMenu)
                QTimer::singleShot(0, &MainWindow::endApplication);
            else
                QTimer::singleShot(0, &window, &QWidget::close);
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runWith(options), 0);
        ::testing::internal::GetCapturedStderr();
        otherEditor.reset();
        EXPECT_FALSE(written);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_TRUE(stored.value("migratedSongIdsV2").toBool()); // written before the lock was taken
        if (c.lockFreedFirst) {
            EXPECT_EQ(stored.value("noteFieldZoom").toDouble(), 3.0);
            EXPECT_EQ(boxText, "");
        } else {
            EXPECT_FALSE(stored.contains("noteFieldZoom"));
            EXPECT_EQ(boxText, "Последние изменения настроек не сохранены");
            EXPECT_EQ(boxReason, QStringLiteral("Не удалось записать файл «%1»: его занял другой запущенный "
                                                "редактор. При следующем запуске их не будет.")
                                     .arg(path));
            EXPECT_EQ(boxButtons, QStringList{"Понятно"});
        }
    }
}

} // namespace
} // namespace kiv

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and caches of the test go to the toolkit's test folders, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
