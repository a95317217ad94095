/*
 * Implements Sha256 on OpenSSL's EVP digest calls, keeping the EVP context in a private Context
 * whose destructor frees it. The constructor allocates the context and starts SHA-256, addData
 * feeds bytes, and hexResult finalises, so each object hashes one stream.
 */
#include "sha256.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <stdexcept>

namespace kiv {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    // Only allocation can fail here, and then nothing of the package could be written anyway.
    if (!m_context->ctx || EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes) {
    EVP_DigestUpdate(m_context->ctx, bytes.data(), static_cast<size_t>(bytes.size()));
}

QString Sha256::hexResult() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->ctx, digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

} // namespace kiv
