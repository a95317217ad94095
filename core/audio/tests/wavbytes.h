#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <gtest/gtest.h>

// Small builders and checks of WAV bytes for the tests.
namespace kiv::testing {

inline QByteArray le16(int v) {
    char b[2];
    qToLittleEndian(static_cast<quint16>(v), b);
    return QByteArray(b, 2);
}

inline QByteArray le32(std::uint32_t v) {
    char b[4];
    qToLittleEndian(static_cast<quint32>(v), b);
    return QByteArray(b, 4);
}

// A chunk whose size field says `declaredSize` (the body's length unless given), with the pad
// byte after an odd body.
inline QByteArray chunk(const char* id, const QByteArray& body, qint64 declaredSize = -1) {
    QByteArray out =
        QByteArray(id, 4) + le32(std::uint32_t(declaredSize < 0 ? body.size() : declaredSize)) + body;
    if (body.size() % 2)
        out.append('\0');
    return out;
}

inline QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(std::uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// The 16 bytes of a plain "fmt " body.
inline QByteArray fmtBody(int format, int channels, std::uint32_t rate, int bits) {
    const int align = channels * bits / 8;
    return le16(format) + le16(channels) + le32(rate) + le32(rate * std::uint32_t(align)) + le16(align) +
           le16(bits);
}

// The 40 bytes of a WAVE_FORMAT_EXTENSIBLE body whose sub-format GUID starts with `subFormat`.
inline QByteArray extensibleFmtBody(int subFormat, int channels, std::uint32_t rate, int bits) {
    const QByteArray guidTail = QByteArray::fromHex("000000001000800000aa00389b71");
    return fmtBody(0xFFFE, channels, rate, bits) + le16(22) + le16(bits) + le32(0) + le16(subFormat) +
           guidTail;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Checks every field of the plain 44-byte header of 16-bit PCM.
inline void expectPlainHeader(const QByteArray& wav, int channels, std::uint32_t rate,
                              std::uint32_t dataBytes) {
    ASSERT_GE(wav.size(), 44);
    const char* h = wav.constData();
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(h + at); };
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(h + at); };
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(u32(4), dataBytes + 36);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(22), channels);
    EXPECT_EQ(u32(24), rate);
    EXPECT_EQ(u32(28), rate * std::uint32_t(channels) * 2);
    EXPECT_EQ(u16(32), channels * 2);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(u32(40), dataBytes);
}

// The 16-bit sample `index` after the 44-byte header.
inline int sampleAt(const QByteArray& wav, qint64 index) {
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index);
}

} // namespace kiv::testing
