/*
 * Runs the home screen's send button end to end, with real ffmpeg media, the kiv-worker program,
 * scripted file dialogs and fake known folders wired into DeskJobServices, and the environment's
 * sendToPhone routed through deskSendToPhone. Each sendOnce queues two dialog answers, clicks the
 * fourth home button, waits for the modal's save and finish buttons, and reads the manifest from
 * the package it wrote. The test sends the same folder twice and compares the two manifests.
 */
#include "core/package/tests/zipreport.h"
#include "core/ui/dialogs.h"
#include "core/ui/launcher.h"
#include "core/ui/modallayer.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/jobs/desksend.h"
#include "features/deskeditor/screen/deskhomescreen.h"
#include "platform/media/ffmpegmediaservice.h"
#include "screenfixture.h"
#include "testsupport/fakefolders.h"

#include <QLabel>
#include <QTemporaryDir>

namespace kiv {
namespace {

const QString kSentFolder = QStringLiteral(KIV_FIXTURES_DIR "/songfolder");

// The home screen's send button with the real send flow and kiv-worker behind it.
class HomeSendTest : public testing::ScreenTest {
protected:
    HomeSendTest() {
        jobs.media = &media;
        jobs.fileDialogs = &dialogs;
        jobs.folders = &folders;
        jobs.workerProgram = QStringLiteral(KIV_WORKER);
        jobs.launcher = &launcher;
        // The lambda captures this local copy by value, so it does not refer back to the fixture
        // through this.
        const DeskJobServices services = jobs;
        environment.sendToPhone = [services](QWidget* context, std::shared_ptr<DeskProject> project) {
            return deskSendToPhone(context, services, std::move(project));
        };
        home = new DeskHomeScreen(environment);
        showShell(home);
    }

    // Searches every modal layer under the shell's dialogs and returns the first visible button
    // whose text matches exactly, or null if there is none. A null result keeps the waits below
    // polling.
    ThemedButton* modalButton(const QString& label) const {
        for (ModalLayer* layer : shell.dialogs().findChildren<ModalLayer*>())
            for (ThemedButton* button : layer->findChildren<ThemedButton*>())
                if (button->isVisible() && button->text() == label)
                    return button;
        return nullptr;
    }

    // Joins the visible dialog labels with " | " so that a failed wait prints what the dialog was
    // showing.
    QString shownTexts() const {
        QStringList texts;
        for (QLabel* label : shell.dialogs().findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        return texts.join(" | ");
    }

    // Sends the fixture folder to `target` and answers the package's manifest.
    Json sendOnce(const QString& target) {
        // The answers are used in order: first the song-folder prompt, which the test checks
        // through asked.first(), then the .kiv save path.
        dialogs.answer(kSentFolder);
        dialogs.answer(target);
        QTest::mouseClick(home->buttons()[3], Qt::LeftButton);
        // The real worker does the work, so there are long timeouts: up to 30 s for the save offer
        // and up to 60 s for the finished state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return modalButton("Сохранить .kiv…") != nullptr; }, 30'000))
            << shownTexts().toStdString();
        QTest::mouseClick(modalButton("Сохранить .kiv…"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return modalButton("Показать в папке") != nullptr; }, 60'000))
            << shownTexts().toStdString();
        QTest::mouseClick(modalButton("Понятно"), Qt::LeftButton);
        settle();
        // Reads the written package and parses the content of its first entry. If parsing fails,
        // the result is a null Json, which the test's is_object assertion rejects.
        const Json report = testing::zipReport(target);
        return parseJson(testing::reportedContent(report["entries"][0])).value_or(Json());
    }

    // A launcher stub that reports success for showInFolder without opening anything.
    struct : Launcher {
        QCoro::Task<bool> showInFolder(QString) override { co_return true; }
    } launcher;
    FfmpegMediaService media;
    DeskJobServices jobs;
    testing::FakeKnownFolders folders;
    QTemporaryDir out;
    DeskHomeScreen* home;
};

TEST_F(HomeSendTest, sendsTheSongFolderWithEqualRevisionsAndANewUidEachTime) {
    const Json first = sendOnce(out.filePath("first.kiv"));
    const Json second = sendOnce(out.filePath("second.kiv"));
    ASSERT_TRUE(first.is_object() && second.is_object());
    EXPECT_EQ(dialogs.asked.first(), "Выбери папку песни для телефона (с файлом .mid)");
    // The same folder sent twice gives the same rev, while each send gets a fresh 32-character
    // uid.
    EXPECT_EQ(first["rev"], second["rev"]);
    EXPECT_EQ(first["uid"].get<std::string>().size(), 32u);
    EXPECT_NE(first["uid"], second["uid"]);
    EXPECT_EQ(first["stem"], "zvezda");
}

} // namespace
} // namespace kiv
