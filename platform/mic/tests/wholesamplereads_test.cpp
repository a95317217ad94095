#include "platform/mic/wholesamplereads.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using kiv::WholeSampleReads;

// A stream whose byte i is i, so that each chunk shows where it was cut.
QByteArray streamBytes(int from, int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(from + i));
    return bytes;
}

TEST(WholeSampleReads, carriesTheOddByteOfAReadToTheNextOne) {
    const struct {
        const char* what;
        std::vector<int> reads;  // bytes of each read, in order
        std::vector<int> chunks; // bytes of each chunk taken
    } cases[] = {
        {"whole samples pass unchanged", {4, 2}, {4, 2}},
        {"an odd read waits for its byte", {3, 1}, {2, 2}},
        {"single bytes pair up", {1, 1, 1, 1}, {0, 2, 0, 2}},
        {"an empty read keeps the byte", {5, 0, 3}, {4, 0, 4}},
        {"odd after odd", {3, 3, 3, 1}, {2, 4, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WholeSampleReads reads;
        QByteArray taken;
        int at = 0;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const QByteArray chunk = reads.take(streamBytes(at, c.reads[i]));
            at += c.reads[i];
            EXPECT_EQ(chunk.size(), c.chunks[i]) << "read " << i;
            taken.append(chunk);
        }
        // Together the chunks are the stream, cut only between samples.
        EXPECT_EQ(taken, streamBytes(0, int(taken.size())));
    }
}

TEST(WholeSampleReads, aNewStreamDropsTheKeptByte) {
    WholeSampleReads reads;
    EXPECT_TRUE(reads.take(QByteArray("\x01", 1)).isEmpty());
    reads.clear();
    EXPECT_EQ(reads.take(QByteArray("\x0a\x0b", 2)), QByteArray("\x0a\x0b", 2));
}

} // namespace
