#pragma once

#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/theme.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kiv::testing {

// A shown, active shell in the root theme whose home page holds a button and a text field.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        rootTheme().applyTo(&shell);
        page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        pageButton = new QPushButton("page button");
        pageField = new QLineEdit;
        layout->addWidget(pageButton);
        layout->addWidget(pageField);
        QObject::connect(pageButton, &QPushButton::clicked, [this] { ++pageClicks; });
        shell.navigator().setHome(page);
        shell.resize(800, 600);
        shell.show();
        shell.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shell));
    }

    // The flows of pages still on the stack go on from the event loop once the shell is gone:
    // let them end before the next test.
    ~ShellTest() override {
        delete &shell;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Shell& shell = *new Shell;
    QWidget* page;
    QPushButton* pageButton;
    QLineEdit* pageField;
    int pageClicks = 0;
};

// Records the answer of a modal once the awaiting flow goes on.
struct Recorded {
    bool done = false;
    ModalAnswer answer;
};

inline QCoro::Task<void> record(QCoro::Task<ModalAnswer> task, Recorded* out) {
    out->answer = co_await task;
    out->done = true;
}

} // namespace kiv::testing
