#include "app/kivapp.h"
#include "core/app/services.h"
#include "testsupport/memorystore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace kiv {
namespace {

// A store whose last write answers as told.
class LastWriteStore : public testing::MemoryPreferencesStore {
public:
    std::optional<QString> flush() override {
        ++flushes;
        return failure;
    }

    std::optional<QString> failure;
    int flushes = 0;
};

// What a message box showed while `run` ran, its "Понятно" then pressed; nothing when none showed.
struct ShownBox {
    QString title, text, informative, accessibleName;
    QStringList buttons, buttonNames;
};

std::optional<ShownBox> boxShownWhile(const std::function<void()>& run) {
    std::optional<ShownBox> shown;
    // Looks at each turn of whatever event loop runs, the box's own included.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || shown)
            return;
        shown =
            ShownBox{box->windowTitle(), box->text(), box->informativeText(), box->accessibleName(), {}, {}};
        QAbstractButton* understood = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            shown->buttons.append(button->text());
            shown->buttonNames.append(button->accessibleName());
            if (button->text() == QStringLiteral("Понятно"))
                understood = button;
        }
        if (understood)
            understood->click();
        else
            box->done(0);
    });
    look.start(0);
    run();
    return shown;
}

// The end comes after the program's event loop has ended, as in the host.
void endTheEventLoop() {
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

TEST(FinishKivApp, writesTheSettingsLeftAndSaysOnlyWhatStillFailed) {
    const struct {
        const char* what;
        std::optional<QString> failure;
        std::optional<QString> informative; // the box's reason, or no box
    } cases[] = {
        {"all written", std::nullopt, std::nullopt},
        {"the last write failed",
         QStringLiteral("не удалось записать файл «/home/u/settings.json»: нет места на диске"),
         QStringLiteral("Не удалось записать файл «/home/u/settings.json»: нет места на диске. При следующем "
                        "запуске их не будет.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LastWriteStore store;
        store.failure = c.failure;
        Services services;
        services.preferences = &store;
        endTheEventLoop();
        const std::optional<ShownBox> box = boxShownWhile([&] { finishKivApp(services); });
        EXPECT_EQ(store.flushes, 1);
        ASSERT_EQ(box.has_value(), c.informative.has_value());
        if (!box)
            continue;
        EXPECT_EQ(box->title, QApplication::applicationDisplayName());
        EXPECT_EQ(box->text, "Последние изменения настроек не сохранены");
        EXPECT_EQ(box->informative, *c.informative);
        EXPECT_EQ(box->accessibleName, box->text);
        EXPECT_EQ(box->buttons, QStringList{"Понятно"});
        EXPECT_EQ(box->buttonNames, QStringList{"Понятно"});
    }
}

} // namespace
} // namespace kiv
