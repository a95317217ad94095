#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <optional>

// What the fuzz entries share: libFuzzer's entry point, and the input as the readers' callers
// take it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kiv::fuzz {

inline QByteArrayView bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input as UTF-8 text, as the readers of song and project files decode them; nothing when it
// is not UTF-8, which those callers refuse before any reader sees the text.
inline std::optional<QString> utf8TextOf(const std::uint8_t* data, std::size_t size) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytesOf(data, size));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace kiv::fuzz
