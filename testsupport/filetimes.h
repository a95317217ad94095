#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kiv::testing {

// Makes `dir/name` with some bytes, last modified `ageSec` seconds ago.
inline QString makeAgedFile(const QString& dir, const QString& name, qint64 ageSec, int bytes = 10) {
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    file.flush(); // a later flush would set the time of modification again
    EXPECT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSec), QFileDevice::FileModificationTime));
    return path;
}

} // namespace kiv::testing
