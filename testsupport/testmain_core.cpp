#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests of code that uses QtCore at most: an event loop for QCoro, no GUI.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
