/*
 * Joins a stream's chunk listening and its optional error listening into one subscription whose
 * cancel ends both; shared pointers let the copied cancel closure reach them.
 */
#include "core/audio/micrecorder.h"

#include <utility>

namespace kiv {

PlayerSubscription MicStream::listen(ChunkListener onChunk, ErrorListener onError) {
    auto chunks = std::make_shared<PlayerSubscription>(m_chunks.listen(std::move(onChunk)));
    std::shared_ptr<PlayerSubscription> errors;
    if (onError)
        errors = std::make_shared<PlayerSubscription>(m_errors.listen(std::move(onError)));
    return PlayerSubscription([chunks, errors] {
        chunks->cancel();
        if (errors)
            errors->cancel();
    });
}

} // namespace kiv
