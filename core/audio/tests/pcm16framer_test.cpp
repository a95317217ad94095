#include "core/audio/pcm16framer.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <vector>

namespace {

using kiv::Pcm16Framer;

// What one delivered frame was.
struct Delivered {
    int framesAfter;
    bool view;  // a view onto the chunk rather than the framer's buffer
    int offset; // with a view: where it starts in the chunk
    QByteArray bytes;
};

// A stream whose byte i is i mod 251, so that every frame shows where it came from. An empty
// stream is a null array, as a device read of nothing gives one.
QByteArray streamBytes(int from, int count) {
    if (count == 0)
        return QByteArray();
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char((from + i) % 251);
    return bytes;
}

struct FramerCase {
    const char* name;
    bool clearFirst;  // clear() after filling, before the chunk
    int filledBefore; // bytes of the stream added before the chunk
    int chunkBytes;
    std::vector<int> framesAfter; // of the frames the chunk delivers, in order
    std::vector<bool> views;      // whether each is a view onto the chunk
    int filledAfter;
};

const FramerCase kCases[] = {
    {"exactOneFrame", false, 0, 4096, {0}, {true}, 0},
    {"completesBufferThenTwoViews", false, 4000, 8300, {2, 1, 0}, {false, true, true}, 12},
    {"smallChunkOnlyFills", false, 4000, 50, {}, {}, 4050},
    {"emptyChunkChangesNothing", false, 4000, 0, {}, {}, 4000},
    {"emptyChunkOnEmptyFramer", false, 0, 0, {}, {}, 0},
    {"exactlyCompletesBuffer", false, 4000, 96, {0}, {false}, 0},
    {"tailWaitsForTheNextChunk", false, 0, 5000, {0}, {true}, 904},
    {"manyFramesCountDown", false, 100, 4096 * 4, {3, 2, 1, 0}, {false, true, true, true}, 100},
    {"clearDropsTheUnfinishedFrame", true, 4000, 4096, {0}, {true}, 0},
};

class FramerTable : public ::testing::TestWithParam<FramerCase> {};

TEST_P(FramerTable, deliversTheChunksFramesWithTheirCountdown) {
    const FramerCase& c = GetParam();
    Pcm16Framer framer(4096);
    const QByteArray before = streamBytes(0, c.filledBefore);
    int earlyFrames = 0;
    framer.add(before, [&](QByteArrayView, int) { ++earlyFrames; });
    ASSERT_EQ(earlyFrames, 0);
    ASSERT_EQ(framer.filled(), c.filledBefore);
    if (c.clearFirst)
        framer.clear();
    const int kept = c.clearFirst ? 0 : c.filledBefore;

    const QByteArray chunk = streamBytes(c.filledBefore, c.chunkBytes);
    std::vector<Delivered> frames;
    framer.add(chunk, [&](QByteArrayView frame, int framesAfter) {
        const bool view =
            frame.data() >= chunk.constData() && frame.data() < chunk.constData() + chunk.size();
        frames.push_back(
            {framesAfter, view, view ? int(frame.data() - chunk.constData()) : -1, frame.toByteArray()});
    });

    ASSERT_EQ(frames.size(), c.framesAfter.size());
    // The frames are the stream from the first byte kept, cut every 4096 bytes.
    const QByteArray stream = streamBytes(c.filledBefore - kept, kept + c.chunkBytes);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].framesAfter, c.framesAfter[i]);
        EXPECT_EQ(frames[i].view, c.views[i]);
        EXPECT_EQ(frames[i].bytes, stream.mid(qsizetype(i) * 4096, 4096));
        if (frames[i].view) {
            EXPECT_EQ(frames[i].offset + kept, int(i) * 4096);
        }
    }
    EXPECT_EQ(framer.filled(), c.filledAfter);
}

INSTANTIATE_TEST_SUITE_P(Pcm16Framer, FramerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tail held between chunks comes out at the start of the next frame.
TEST(Pcm16Framer, keepsTheStreamWholeAcrossIrregularChunks) {
    Pcm16Framer framer(4096);
    const QByteArray stream = streamBytes(0, 4096 * 7 + 300);
    QByteArray framed;
    const int sizes[] = {1, 4095, 3, 9000, 2, 4096, 7000, 100};
    qsizetype at = 0;
    for (int i = 0; at < stream.size(); ++i) {
        const QByteArray chunk = stream.mid(at, sizes[i % std::size(sizes)]);
        at += chunk.size();
        framer.add(chunk, [&](QByteArrayView frame, int) { framed.append(frame); });
    }
    EXPECT_EQ(framed, stream.left(4096 * 7));
    EXPECT_EQ(framer.filled(), 300);
}

} // namespace
