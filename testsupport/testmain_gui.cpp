#include <QApplication>

#include <gtest/gtest.h>

// Screens are driven offscreen: no display is needed and pixels are deterministic.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
