#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace kiv {

// SHA-256 of a stream of bytes, through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are any: packing a song of several hundred megabytes is bound by this
// digest, and Qt's own implementation runs at about half the speed of `sha256sum`. Any thread; one
// object per stream.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The digest as 64 lower-case hexadecimal digits. Ends the stream.
    QString hexResult();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace kiv
