#include "core/scoring/harmonyplan.h"
#include "core/scoring/smartoctavefold.h"
#include "features/song/screen/timelinepainter.h"
#include "qtprinters.h"
#include "testsupport/noteevents.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

// What was drawn on a RecordingDevice: texts with their colours, filled rectangles and paths
// with their brushes and pens, and images.
struct Drawing {
    struct Text {
        QString text;
        QPointF baseline;
        QColor color;
    };
    struct Rect {
        QRectF rect;
        QColor color;
        QPen pen;
    };
    struct Path {
        QPainterPath path;
        QBrush brush;
        QPen pen;
    };

    bool drewText(const QString& text) const { return countText(text) > 0; }
    int countText(const QString& text) const {
        return int(std::count_if(texts.begin(), texts.end(), [&](const Text& t) { return t.text == text; }));
    }
    const Text* text(const QString& text) const {
        for (const Text& t : texts)
            if (t.text == text)
                return &t;
        return nullptr;
    }

    std::vector<Text> texts;
    std::vector<Rect> rects;
    std::vector<Path> paths;
    std::vector<QRectF> images;
};

// A paint engine that keeps what is drawn and rasterises nothing.
class RecordingEngine final : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyBrush)
            m_brush = state.brush();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        drawing.images.push_back(m_transform.mapRect(r));
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        drawing.texts.push_back({item.text(), m_transform.map(p), m_pen.color()});
    }
    void drawRects(const QRectF* r, int count) override {
        for (int i = 0; i < count; ++i)
            drawing.rects.push_back({m_transform.mapRect(r[i]), m_brush.color(), m_pen});
    }
    void drawPath(const QPainterPath& path) override {
        drawing.paths.push_back({m_transform.map(path), m_brush, m_pen});
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon << points[i];
        QPainterPath path;
        path.addPolygon(polygon);
        drawing.paths.push_back({m_transform.map(path), m_brush, m_pen});
    }
    Type type() const override { return User; }

    Drawing drawing;

private:
    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
};

using testing::note;

// A state around C4 with nothing to draw but the rows.
NoteFieldState plainState() {
    NoteFieldState st;
    st.loMidi = 55;
    st.hiMidi = 67;
    st.midiSpan = st.hiMidi - st.loMidi + 2;
    st.showIntervals = false;
    return st;
}

Drawing record(NoteFieldState st, QSize size = {1000, 400}, std::optional<double> beatSec = std::nullopt) {
    RecordingDevice device(size);
    TimelinePainter painter(nullptr, nullptr, beatSec);
    {
        QPainter p(&device);
        painter.paintState(p, QSizeF(size), st);
    }
    return device.engine.drawing;
}

QImage rendered(const NoteFieldState& st, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(0xFF0F1322));
    TimelinePainter painter(nullptr, nullptr);
    QPainter p(&image);
    painter.paintState(p, QSizeF(size), st);
    return image;
}

bool anyBright(const QImage& image, const QRect& area) {
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (qGray(image.pixel(x, y)) > 50)
                return true;
    return false;
}

TEST(TimelinePainter, limitsThePanByTheZoom) {
    EXPECT_DOUBLE_EQ(TimelinePainter::maxPanPx(300, 2), 102);
    EXPECT_DOUBLE_EQ(TimelinePainter::maxPanPx(300, 1), 0); // 0.42 < 0.5
    EXPECT_DOUBLE_EQ(TimelinePainter::maxPanPx(1000, 1), 0);
}

TEST(TimelinePainter, namesIntervalsUpAndDown) {
    const std::pair<int, const char*> cases[] = {{67 - 60, "ч.5↑"},
                                                 {60 - 72, "ч.8↓"},
                                                 {85 - 60, ">2 окт.↑"},
                                                 {24, "ч.15↑"},
                                                 {-1, "м.2↓"},
                                                 {6, "ув.4↑"},
                                                 {0, ""}};
    for (const auto& [d, name] : cases)
        EXPECT_EQ(TimelinePainter::intervalName(d), QString::fromUtf8(name)) << d;
}

TEST(TimelinePainter, showsTheKeyColumnAndItsNamesByRowHeight) {
    // 25 rows on 300 px at zoom 1: rows of 10.08 px get the column and the C names only.
    NoteFieldState st = plainState();
    st.loMidi = 48;
    st.hiMidi = 71;
    st.midiSpan = 25;
    const QSize size(600, 300);
    const double r = 0.84 * 300 / 25;
    ASSERT_DOUBLE_EQ(r, 10.08);
    const double centre = (47 + 72) / 2.0;
    const auto rowOf = [&](int midi, double rows) {
        const double y = 150 - (midi - centre) * rows;
        return QRect(4, int(y - rows / 2) + 1, 24, int(rows) - 2);
    };
    const QImage image = rendered(st, size);
    for (const int c : {48, 60, 72})
        EXPECT_TRUE(anyBright(image, rowOf(c, r))) << c;
    for (const int white : {50, 52, 53, 55, 57, 59, 62, 65})
        EXPECT_FALSE(anyBright(image, rowOf(white, r))) << white;
    // The band itself is there.
    EXPECT_NE(image.pixel(15, rowOf(62, r).center().y()), image.pixel(200, rowOf(62, r).center().y()));

    // Rows of 15 px name the white keys too.
    st.zoom = 1.5;
    const QImage zoomed = rendered(st, size);
    EXPECT_TRUE(anyBright(zoomed, rowOf(62, r * 1.5)));

    // Rows under 8 px have no column.
    st.zoom = 1;
    st.midiSpan = 40;
    const QImage dense = rendered(st, size);
    EXPECT_EQ(dense.pixel(15, 150), dense.pixel(200, 150));
}

TEST(TimelinePainter, drawsAMarkerUpTo30PxBeyondEitherEdge) {
    const double W = 1000;
    const double x0 = TimelinePainter::playheadFrac * W;
    const auto timeAt = [&](double x) { return (x - x0) / TimelinePainter::pxPerSec; };
    const struct {
        double a, b;
        bool drawn;
    } cases[] = {{-29.999, W + 29.999, true}, {-31, W + 31, false}};
    for (const auto& c : cases) {
        NoteFieldState st = plainState();
        st.markerA = timeAt(c.a);
        st.markerB = timeAt(c.b);
        const Drawing drawn = record(st, QSize(int(W), 400));
        EXPECT_EQ(drawn.drewText("A"), c.drawn) << c.a;
        EXPECT_EQ(drawn.drewText("B"), c.drawn) << c.b;
        // The lines come as strips over the whole height, beside the playhead's.
        const auto strips = std::count_if(drawn.images.begin(), drawn.images.end(), [](const QRectF& r) {
            return r.width() == 2 && r.height() == 400;
        });
        EXPECT_EQ(strips, c.drawn ? 3 : 1) << c.a;
    }
}

TEST(TimelinePainter, theOffsetBracketWordsTheShiftWithItsArrow) {
    const QColor amber = QColor::fromRgba(0xFFFFB020);
    const auto arrows = [&](const Drawing& drawn) {
        std::vector<QRectF> out;
        for (const auto& p : drawn.paths)
            if (p.brush.style() != Qt::NoBrush && p.brush.color() == amber)
                out.push_back(p.path.boundingRect());
        return out;
    };
    const auto bracketLine = [&](const Drawing& drawn) {
        return std::any_of(drawn.rects.begin(), drawn.rects.end(),
                           [&](const Drawing::Rect& r) { return r.color == amber && r.rect.width() > 2; });
    };
    const auto pills = [](const Drawing& drawn) {
        return std::count_if(drawn.paths.begin(), drawn.paths.end(), [](const Drawing::Path& p) {
            return p.brush.style() == Qt::NoBrush && p.pen.widthF() == 1.5;
        });
    };
    NoteFieldState st = plainState();
    const std::vector<NoteEvent> notes{note(60, 0, 1), note(62, 1, 2)};
    st.notes = notes;
    st.offsetPreview = true;

    st.noteOffsetSec = -0.03;
    Drawing earlier = record(st);
    const Drawing::Text* words = earlier.text(QStringLiteral("раньше на 30 мс"));
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(arrows(earlier).size(), 1u);
    EXPECT_LT(arrows(earlier)[0].right(), words->baseline.x()); // the arrow before the words
    EXPECT_NEAR(arrows(earlier)[0].width(), 7, 1e-9);
    EXPECT_TRUE(bracketLine(earlier));
    EXPECT_EQ(pills(earlier), 2);

    st.noteOffsetSec = 0.05;
    Drawing later = record(st);
    words = later.text(QStringLiteral("позже на 50 мс"));
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(arrows(later).size(), 1u);
    EXPECT_GT(arrows(later)[0].left(), words->baseline.x() + 4);

    // Back on the song's own offset: the words alone, no line, no arrow, no pills.
    st.noteOffsetSec = 0;
    Drawing same = record(st);
    EXPECT_TRUE(same.drewText(QStringLiteral("как в песне")));
    EXPECT_TRUE(arrows(same).empty());
    EXPECT_FALSE(bracketLine(same));
    EXPECT_EQ(pills(same), 0);

    // Without the preview nothing of it shows.
    st.offsetPreview = false;
    st.noteOffsetSec = -0.03;
    EXPECT_FALSE(record(st).drewText(QStringLiteral("раньше на 30 мс")));
}

TEST(TimelinePainter, theOffsetPreviewAndTheTrailsFoldCountTheOffsetOverTheSpeed) {
    // The notes and the samples are in run seconds; a note offset of 0.2 s at half speed moves
    // the notes 0.4 s on the run's clock, as 0.4 s does at full speed.
    const struct {
        double speed, offsetSec;
        const char* words;
    } cases[] = {{1, 0.4, "позже на 400 мс"}, {0.5, 0.2, "позже на 200 мс"}};
    const QColor amber = QColor::fromRgba(0xFFFFB020);
    for (const auto& c : cases) {
        NoteFieldState st = plainState();
        st.speed = c.speed;
        st.noteOffsetSec = c.offsetSec;
        st.offsetPreview = true;
        st.position = 2;
        // Sung an octave above the first note, 0.4 s late on the run's clock; the second note
        // would take it as its own 0.2 s later.
        const std::vector<NoteEvent> notes{note(60, 0, 1), note(67, 1.3, 2.3)};
        const std::vector<PitchSample> samples{{1.5, 72, 0.1}};
        const SmartOctaveFold fold(notes);
        st.notes = notes;
        st.recentSamples = samples;
        st.smartOctave = &fold;
        RecordingDevice device(QSize(1000, 400));
        TimelinePainter painter(nullptr, nullptr);
        {
            QPainter p(&device);
            painter.paintState(p, QSizeF(1000, 400), st);
        }
        const Drawing& drawn = device.engine.drawing;
        EXPECT_EQ(painter.foldBuffer().at(0), 1)
            << c.speed << ": drawn an octave down, beside the first note";
        // The bracket runs from the playhead to where the notes went: 0.4 s, 56 px.
        const auto line = std::find_if(drawn.rects.begin(), drawn.rects.end(), [&](const Drawing::Rect& r) {
            return r.color == amber && r.rect.height() == 2;
        });
        ASSERT_NE(line, drawn.rects.end()) << c.speed;
        EXPECT_NEAR(line->rect.left(), 280, 1e-9) << c.speed;
        EXPECT_NEAR(line->rect.width(), 56, 1e-9) << c.speed;
        EXPECT_TRUE(drawn.drewText(QString::fromUtf8(c.words))) << c.speed;
        // The dashed pills show where the notes were with the song's own offset.
        const auto pills = std::count_if(drawn.paths.begin(), drawn.paths.end(), [](const Drawing::Path& p) {
            return p.brush.style() == Qt::NoBrush && p.pen.widthF() == 1.5;
        });
        EXPECT_EQ(pills, 2) << c.speed;
    }
}

TEST(TimelinePainter, anEndedNoteShowsAsPassedOnAProvisionalOrAFinalPass) {
    const struct {
        NoteVerdict verdict;
        bool passed;
    } cases[] = {{NoteVerdict::none, false},
                 {NoteVerdict::provisionalPass, true},
                 {NoteVerdict::provisionalMiss, false},
                 {NoteVerdict::finalPass, true},
                 {NoteVerdict::finalMiss, false}};
    QColor passedGreen(0xFF2FBF71);
    passedGreen.setAlphaF(0.8f);
    for (const auto& c : cases) {
        NoteFieldState st = plainState();
        st.position = 10;
        const std::vector<NoteEvent> notes{note(60, 9, 9.5)}; // ended half a second ago
        const std::vector<NoteVerdict> verdicts{c.verdict};
        st.notes = notes;
        st.verdicts = verdicts;
        const Drawing drawn = record(st);
        const auto filledWith = [&](const QColor& color) {
            return std::any_of(drawn.paths.begin(), drawn.paths.end(), [&](const Drawing::Path& p) {
                return std::abs(p.path.boundingRect().left() - 140) < 1e-6 && p.brush.color() == color;
            });
        };
        EXPECT_EQ(filledWith(passedGreen), c.passed) << int(c.verdict);
        EXPECT_EQ(filledWith(QColor(0xFF6C8CFF)), !c.passed) << int(c.verdict);
    }
}

TEST(TimelinePainter, labelsNotesAndIntervalsAsTheyScroll) {
    NoteFieldState st = plainState();
    st.showIntervals = true;
    st.position = 10; // the chart window runs from 8 s to about 15.14 s on 1000 px
    NoteEvent accompaniment = note(64, 11.5, 12);
    accompaniment.notSung = true;
    const std::vector<NoteEvent> notes{
        note(60, 7, 9, QStringLiteral("ла")),
        // Ends exactly at the window's start: still drawn; too short to hold its label at the
        // margin, so only the capsule.
        note(57, 7.5, 8.0, QStringLiteral("край")),
        // Starts left of the margin too, with the same syllable: one label for both.
        note(62, 8.1, 9.5, QStringLiteral("ла")), note(67, 10.5, 11), accompaniment, note(55, 12, 12.5),
        note(55, 13, 13.5, QStringLiteral("ла"))};
    st.notes = notes;
    const Drawing drawn = record(st);
    EXPECT_EQ(drawn.countText(QStringLiteral("ла")), 2); // the held one once, the later one again
    EXPECT_FALSE(drawn.drewText(QStringLiteral("край")));
    EXPECT_TRUE(drawn.drewText(QStringLiteral("G4"))); // a name where there is no syllable
    // 57 -> 62 and 62 -> 67; the note not sung has no label and breaks the chain, so 55 after it
    // gets no interval, and 55 -> 55 is none.
    EXPECT_EQ(drawn.countText(QStringLiteral("ч.4↑")), 2);
    EXPECT_FALSE(drawn.drewText(QStringLiteral("E4")));
    EXPECT_FALSE(drawn.drewText(QStringLiteral("ч.8↓")));
    EXPECT_FALSE(drawn.drewText(QStringLiteral("м.3↓"))); // 60 -> 57 starts before the window
    EXPECT_TRUE(std::any_of(drawn.paths.begin(), drawn.paths.end(), [&](const Drawing::Path& p) {
        return std::abs(p.path.boundingRect().right()) < 1e-6 && p.brush.color() == QColor(0xFF6C8CFF);
    }));

    st.showNoteNames = false;
    st.showIntervals = false;
    const Drawing bare = record(st);
    EXPECT_FALSE(bare.drewText(QStringLiteral("G4")));
    EXPECT_FALSE(bare.drewText(QStringLiteral("ч.4↑")));
    EXPECT_EQ(bare.countText(QStringLiteral("ла")), 2);
}

TEST(TimelinePainter, drawsTheBeatGridOnlyWithATempo) {
    NoteFieldState st = plainState();
    const QSize size(1000, 400);
    const auto paint = [&](std::optional<double> beatSec) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        TimelinePainter painter(nullptr, nullptr, beatSec);
        QPainter p(&image);
        painter.paintState(p, QSizeF(size), st);
        return image;
    };
    // Beats of 0.5 s: bars of 280 px from the playhead at 280; bar 0 is shaded, bar 1 is not.
    // Row 3 lies between the rows that are filled (the black keys) and the C line.
    const int y = 3;
    const QImage grid = paint(0.5);
    const QImage plain = paint(std::nullopt);
    const QRgb barLine = grid.pixel(560, y);
    const QRgb shaded = grid.pixel(500, y);
    const QRgb open = grid.pixel(600, y);
    EXPECT_NE(shaded, open);
    EXPECT_GT(qRed(barLine), qRed(shaded));
    EXPECT_GT(qRed(grid.pixel(630, y)), qRed(open)); // a beat line, at 560 + 70
    for (const int x : {500, 560, 600, 630})
        EXPECT_EQ(plain.pixel(x, y), plain.pixel(700, y)) << x;

    // The grid scrolls with the chart: a second later everything stands 140 px further left.
    st.position = 1;
    const QImage later = paint(0.5);
    EXPECT_EQ(later.pixel(420, y), barLine);
    EXPECT_EQ(later.pixel(360, y), shaded);
}

TEST(TimelinePainter, drawsTheTrailUpToThePlayheadAndJoinsTheCursorOnlyWhenFresh) {
    NoteFieldState st = plainState();
    st.position = 10;
    st.livePitch = 60;
    st.onPitch = true;
    // Sung a little below the cursor's pitch, so that the join to it runs downhill.
    const std::vector<PitchSample> samples{{9.0, 58, 0.1},
                                           {9.05, 58, 0.1},
                                           {9.1, 58, 0.1},
                                           {10.2, 58, 0.1}}; // the last one is ahead of the clock
    st.recentSamples = samples;
    const QSize size(1000, 400);
    const double x0 = 280;
    const double r = 0.84 * 400 / st.midiSpan;
    const double centre = (54 + 68) / 2.0;
    const auto yOf = [&](double midi) { return 200 - (midi - centre) * r; };
    const auto paint = [&]() {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        TimelinePainter painter(nullptr, nullptr);
        QPainter p(&image);
        painter.paintState(p, QSizeF(size), st);
        return image;
    };
    const auto amber = [](QRgb pixel) {
        return qRed(pixel) > 150 && qGreen(pixel) > 80 && qBlue(pixel) < 80;
    };
    const double lastX = x0 - 0.9 * 140; // 9.1 s
    const QPointF halfway((lastX + x0) / 2, (yOf(58) + yOf(60)) / 2);

    st.liveSampleT = 9.2;
    const QImage joined = paint();
    EXPECT_TRUE(amber(joined.pixel(int(x0 - 140), int(yOf(58))))) << "the sample at 9 s";
    EXPECT_TRUE(amber(joined.pixel(halfway.toPoint()))) << "the line on to the cursor";
    EXPECT_FALSE(amber(joined.pixel(int(x0 + 0.2 * 140), int(yOf(58))))) << "ahead of the playhead";

    st.liveSampleT = 9.3; // 0.2 s after the newest drawn sample
    const QImage apart = paint();
    EXPECT_TRUE(amber(apart.pixel(int(x0 - 140), int(yOf(58)))));
    EXPECT_FALSE(amber(apart.pixel(halfway.toPoint())));

    st.trailAsLine = false;
    const QImage dots = paint();
    EXPECT_FALSE(amber(dots.pixel(int(x0 - 140 + 3.5), int(yOf(58))))) << "between two dots";
    EXPECT_NE(dots.pixel(int(x0 - 140), int(yOf(58))), qRgb(0, 0, 0)) << "a dot";
}

TEST(TimelinePainter, aTrailSampleAloneBetweenBreaksLeavesNoMark) {
    NoteFieldState st = plainState();
    st.position = 10;
    // 8.5 s lies more than 0.16 s from both neighbours; 9.0 and 9.1 make a line.
    const std::vector<PitchSample> samples{{8.5, 58, 0.1}, {9.0, 58, 0.1}, {9.1, 58, 0.1}};
    st.recentSamples = samples;
    const QImage image = rendered(st, QSize(1000, 400));
    const double x0 = 280;
    const double y = 200 - (58 - (54 + 68) / 2.0) * (0.84 * 400 / st.midiSpan);
    const auto amber = [](QRgb pixel) {
        return qRed(pixel) > 150 && qGreen(pixel) > 80 && qBlue(pixel) < 80;
    };
    EXPECT_FALSE(amber(image.pixel(int(x0 - 1.5 * 140), int(y)))) << "the lone sample";
    EXPECT_TRUE(amber(image.pixel(int(x0 - 0.95 * 140), int(y)))) << "the line from 9 s";
}

TEST(TimelinePainter, keepsItsDrawingsBoundedThroughAHundredWindowHeights) {
    NoteFieldState st = plainState();
    st.showIntervals = true;
    st.position = 1;
    const std::vector<NoteEvent> notes{note(60, 0, 1.5, QStringLiteral("ла")), note(64, 1.5, 2),
                                       note(62, 2, 3, QStringLiteral("ми"))};
    st.notes = notes;
    st.targetNote = &notes[0];
    st.hitLatch = true;
    st.hitNote = &notes[0];
    st.markerA = 0.5;
    st.markerB = 2.5;
    st.livePitch = 60;
    TimelinePainter painter(nullptr, nullptr, 0.5);
    const auto paintAt = [&](int height) {
        QImage image(800, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        painter.paintState(p, QSizeF(800, height), st);
        return image;
    };
    for (int height = 200; height < 300; ++height) {
        paintAt(height);
        const NoteFieldSprites::Sizes sizes = painter.sprites().sizes();
        ASSERT_LE(sizes.texts, NoteFieldSprites::kMaxTexts);
        ASSERT_LE(sizes.capsules, NoteFieldSprites::kMaxCapsules);
        ASSERT_LE(sizes.glows, NoteFieldSprites::kMaxGlows);
        ASSERT_LE(sizes.cursors, NoteFieldSprites::kMaxCursors);
        ASSERT_LE(sizes.stillLayers, NoteFieldSprites::kMaxStillLayers);
        // The playhead and the two markers, of this height only.
        ASSERT_EQ(sizes.strips, 3u) << height;
    }
    EXPECT_EQ(painter.sprites().sizes().stillLayers, NoteFieldSprites::kMaxStillLayers);

    // Forgetting them costs only the drawing: the next frame is the same picture.
    const QImage kept = paintAt(300);
    painter.sprites().clear();
    EXPECT_EQ(painter.sprites().sizes().texts, 0u);
    EXPECT_EQ(paintAt(300), kept);
}

TEST(TimelinePainter, aDashedPillStartsLeftOfTheCanvasOnItsStep) {
    const QRectF pill(-20, 10, 100, 20); // caps of 20 px, centres at -10 and 70
    RecordingDevice device(QSize(200, 50));
    {
        QPainter p(&device);
        paintDashedPill(p, pill, QPen(Qt::white, 1.5), 200);
    }
    ASSERT_EQ(device.engine.drawing.paths.size(), 1u);
    const QPainterPath& path = device.engine.drawing.paths[0].path;
    // The first dash starts on the last 9 px step before 0 from the left cap's centre: -10 + 9.
    ASSERT_GT(path.elementCount(), 2);
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, -1);
    EXPECT_DOUBLE_EQ(path.elementAt(1).x, 4);

    // The arcs leave the cap's far end open and cover the two quarters on either side of it.
    QImage image(200, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        paintDashedPill(p, QRectF(40, 10, 100, 20), QPen(Qt::white, 2), 200);
    }
    const auto lit = [&](double angle, double cx) {
        // Clockwise from the positive x axis with y down.
        const double a = angle * M_PI / 180;
        return qGray(image.pixel(int(std::lround(cx + 10 * std::cos(a))),
                                 int(std::lround(20 + 10 * std::sin(a))))) > 60;
    };
    EXPECT_FALSE(lit(180, 50)); // the left cap's far end
    EXPECT_TRUE(lit(126, 50));  // down-left, the first arc's middle
    EXPECT_TRUE(lit(234, 50));  // up-left, the second's
    EXPECT_FALSE(lit(0, 130));  // the right cap's far end
    EXPECT_TRUE(lit(-54, 130));
    EXPECT_TRUE(lit(54, 130));
}

TEST(TimelinePainter, aNoteSungRightNowGlows) {
    NoteFieldState st = plainState();
    const std::vector<NoteEvent> notes{note(60, -0.5, 0.5)};
    st.notes = notes;
    st.targetNote = &notes[0];
    const std::size_t stillImages = record(st).images.size();
    st.hitLatch = true;
    st.hitNote = &notes[0];
    const Drawing drawn = record(st);
    EXPECT_EQ(drawn.images.size(), stillImages + 1);
    // The glow reaches beyond the capsule on every side.
    const double x0 = 280;
    // The rows and the key column cover the field from its corner; the glow is the other image.
    const auto glowAt = std::find_if(drawn.images.begin(), drawn.images.end(),
                                     [](const QRectF& r) { return r.topLeft() != QPointF(0, 0); });
    ASSERT_NE(glowAt, drawn.images.end());
    const QRectF glow = *glowAt;
    EXPECT_LT(glow.left(), x0 - 70 - 3);
    EXPECT_GT(glow.right(), x0 + 70 + 3);
}

TEST(TimelinePainter, showsTheChordWindowsOfAHarmonyExercise) {
    NoteFieldState st = plainState(); // rows 54 to 68
    st.showIntervals = true;
    st.position = 10; // x = (t - 10) x 140 + 280
    const auto accompaniment = [](int midi, double start, double end, bool silent = false) {
        NoteEvent n = note(midi, start, end);
        n.notSung = !silent;
        n.silent = silent;
        return n;
    };
    // C major with a silent B colouring it, then G major; and a sung fifth over them.
    const std::vector<NoteEvent> notes{
        accompaniment(60, 9, 11),       accompaniment(64, 9, 11),  accompaniment(67, 9, 11),
        accompaniment(59, 9, 11, true), accompaniment(55, 11, 13), accompaniment(59, 11, 13),
        accompaniment(62, 11, 13),      note(60, 9, 10),           note(67, 10, 11)};
    st.notes = notes;
    const HarmonyPlan plan = HarmonyPlan::fromNotes(notes);
    ASSERT_EQ(plan.windows().size(), 2u);
    HarmonyTask task;
    task.cycleGoals = {CycleGoal::root};
    st.harmonyPlan = &plan;
    st.harmony = &task;
    const auto fills = [](const Drawing& d, QRgb color) {
        return int(std::count_if(d.rects.begin(), d.rects.end(), [&](const Drawing::Rect& r) {
            return r.pen.style() == Qt::NoPen && r.color == QColor::fromRgba(color);
        }));
    };
    const auto degreeLabels = [](const Drawing& d) {
        return int(std::count_if(d.texts.begin(), d.texts.end(), [](const Drawing::Text& t) {
            return t.text == QStringLiteral("1") && t.color == QColor(0xFFFFC53D);
        }));
    };

    // The root alone: one band per row of its pitch class, edged and named as the one target.
    const Drawing root = record(st);
    EXPECT_EQ(fills(root, 0x2632C27A), 3); // C4; then G3 and G4
    EXPECT_EQ(degreeLabels(root), 3);
    EXPECT_TRUE(std::any_of(root.rects.begin(), root.rects.end(), [](const Drawing::Rect& r) {
        return r.pen.color() == QColor(0xFFFFC53D) && r.pen.widthF() == 2 &&
               std::abs(r.rect.left() - 140) < 1e-6;
    }));
    EXPECT_EQ(root.countText(QStringLiteral("Пой корень")), 2);
    const Drawing::Text* chord = root.text(plan.windows()[0].label);
    ASSERT_NE(chord, nullptr);
    EXPECT_DOUBLE_EQ(chord->baseline.x(), 144);          // 4 px right of the window's start
    EXPECT_FALSE(root.drewText(QStringLiteral("ч.5↑"))); // degrees, not intervals
    st.harmonyPlan = nullptr;
    EXPECT_TRUE(record(st).drewText(QStringLiteral("ч.5↑")));
    st.harmonyPlan = &plan;

    // Every chord tone: several targets, none named; the silent B edges its band.
    task.cycleGoals = {CycleGoal::free};
    const Drawing free = record(st);
    EXPECT_EQ(fills(free, 0x2632C27A), 5 + 4); // C E G G B; G B D G
    EXPECT_EQ(degreeLabels(free), 0);
    EXPECT_EQ(
        std::count_if(free.rects.begin(), free.rects.end(),
                      [](const Drawing::Rect& r) { return r.pen.color() == QColor::fromRgba(0x66FFC53D); }),
        1); // B3 in the first window
    EXPECT_EQ(free.countText(QStringLiteral("Пой любую ступень")), 2);

    // Outside the chord: the other tones of the song are the targets, the chord's own are marked.
    task.goal = HarmonyGoal::outside;
    const Drawing outside = record(st);
    EXPECT_EQ(fills(outside, 0x2632C27A), 1 + 2); // D4; C4 and E4
    EXPECT_EQ(fills(outside, 0x22FF5252), 5 + 4);

    // A window that starts more than 60 px left of the field keeps its bands but not its names.
    task.goal = HarmonyGoal::inside;
    task.cycleGoals = {CycleGoal::root};
    st.position = 12.2; // the first window starts at -168 px
    EXPECT_EQ(degreeLabels(record(st)), 2);

    // The degree being sung stands beside the cursor, in its colour.
    st.livePitch = 64;
    st.onPitch = true;
    st.degreeLabel = QStringLiteral("3");
    const Drawing sung = record(st);
    const Drawing::Text* degree = sung.text(QStringLiteral("3"));
    ASSERT_NE(degree, nullptr);
    EXPECT_EQ(degree->color, QColor(0xFF2FBF71));
    EXPECT_DOUBLE_EQ(degree->baseline.x(), 280 + 16);
}

} // namespace
} // namespace kiv
