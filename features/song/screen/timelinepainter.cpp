#include "timelinepainter.h"

#include "core/base/numbers.h"
#include "core/scoring/smartoctavefold.h"
#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/shiftrow.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <numbers>

namespace kiv {

namespace {

// The drawing's colours.
constexpr QRgb kBlackRow = 0x14000000;
constexpr QRgb kCLine = 0x22FFFFFF;
constexpr QRgb kEvenBar = 0x09FFFFFF;
constexpr QRgb kBarLine = 0x22FFFFFF;
constexpr QRgb kBeatLine = 0x0DFFFFFF;
constexpr QRgb kHit = 0xFF2FBF71;
constexpr QRgb kLabelAmber = 0xFFFFC53D;
constexpr QRgb kSilentTarget = 0x55FFC53D;
constexpr QRgb kNotSung = 0x334C6EF5;
constexpr QRgb kTarget = 0xFF3B5BDB;
constexpr QRgb kNote = 0xFF6C8CFF;
constexpr QRgb kIntervalBox = 0xCC2A3550;
constexpr QRgb kMarkerA = 0xFF2FBF71;
constexpr QRgb kMarkerB = 0xFFFF7043;
constexpr QRgb kPlayhead = 0x66FFFFFF;
constexpr QRgb kBracket = 0xFFFFB020;
constexpr QRgb kBracketBox = 0xD9141922;
constexpr QRgb kTrailLine = 0xCCFFB020;
constexpr QRgb kTrailDot = 0x55FFB020;
constexpr QRgb kOffPitch = 0xFFFF7043;
constexpr QRgb kCursorRing = 0xE6FFFFFF;
constexpr QRgb kKeyColumn = 0x66121722;

// A capsule fills 72 % of its row; the rows fill 84 % of the height at zoom 1.
constexpr double kCapsuleShare = 0.72;
constexpr double kRowsShare = 0.84;
// The key column shows from 8 px rows, its white-key names from 13 px.
constexpr double kKeyColumnMinRow = 8;
constexpr double kWhiteNamesMinRow = 13;
constexpr double kKeyColumnWidth = 30;
// The glow of a note sung right now: 3 px around the capsule, blurred with sigma 6.
constexpr double kGlowGrow = 3;
constexpr double kGlowSigma = 6;
constexpr double kGlowAlpha = 0.45;

QColor white(double alpha) {
    return QColor(255, 255, 255, static_cast<int>(std::lround(alpha * 255)));
}

QColor withAlpha(QRgb rgb, double alpha) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

bool isBlackKey(int midi) {
    const int pc = ((midi % 12) + 12) % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

QString noteName(int midi) {
    static const std::array<const char*, 12> names{"C",  "C#", "D",  "D#", "E",  "F",
                                                   "F#", "G",  "G#", "A",  "A#", "B"};
    const int pc = ((midi % 12) + 12) % 12;
    // The octave as the note names of the rest of the system count it: midi / 12 - 1, the
    // fraction dropped.
    return QString::fromLatin1(names[std::size_t(pc)]) + QString::number(midi / 12 - 1);
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// --- The table of laid-out texts ---------------------------------------------------------------

struct LaidOutText {
    QStaticText text;
    QFont font;
    QColor color;
    QSizeF size;
};

LaidOutText layOut(const QString& family, const QString& text, const QColor& color, int weight, double size) {
    LaidOutText out;
    out.font = QFont(family);
    out.font.setPixelSize(std::max(1, int(std::lround(size))));
    out.font.setWeight(QFont::Weight(weight));
    out.text.setText(text);
    out.text.setTextFormat(Qt::PlainText);
    out.text.setPerformanceHint(QStaticText::AggressiveCaching);
    out.text.prepare(QTransform(), out.font);
    out.color = color;
    out.size = out.text.size();
    return out;
}

// The process's laid-out texts by key. A key starts with its kind ("lb|", "iv|", "pk|", "mk|")
// and holds everything that decides the look; the font family is added to it here, so that a
// field in another theme does not get this one's drawings.
const LaidOutText& cachedText(const QString& family, const QString& key, const QString& text,
                              const QColor& color, int weight, double size) {
    static QHash<QString, LaidOutText> table;
    const QString fullKey = key + QLatin1Char('|') + family;
    auto found = table.constFind(fullKey);
    if (found == table.constEnd())
        found = table.insert(fullKey, layOut(family, text, color, weight, size));
    return *found;
}

void drawText(QPainter& painter, const LaidOutText& text, const QPointF& topLeft) {
    painter.setFont(text.font);
    painter.setPen(text.color);
    painter.drawStaticText(topLeft, text.text);
}

// The bracket's label, laid out again only when its text changes.
const LaidOutText& offsetLabel(const QString& family, const QString& text) {
    static QString lastText;
    static QString lastFamily;
    static std::optional<LaidOutText> last;
    if (!last || lastText != text || lastFamily != family) {
        last = layOut(family, text, QColor::fromRgba(kBracket), 700, 12);
        lastText = text;
        lastFamily = family;
    }
    return *last;
}

// --- The glow -----------------------------------------------------------------------------------

// One pass of a Gaussian blur along rows (`horizontal`) or columns of an 8-bit mask.
void blurPass(const QImage& in, QImage& out, const std::vector<float>& kernel, bool horizontal) {
    const int w = in.width();
    const int h = in.height();
    const int radius = int(kernel.size() / 2);
    for (int y = 0; y < h; ++y) {
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = horizontal ? x + k : x;
                const int sy = horizontal ? y : y + k;
                if (sx < 0 || sx >= w || sy < 0 || sy >= h)
                    continue;
                sum += kernel[std::size_t(k + radius)] * float(in.constScanLine(sy)[sx]);
            }
            dst[x] = uchar(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

// The glow of a capsule of `size` with corner `radius`, blurred, with its margin: drawn at the
// capsule's top left less the margin.
struct Glow {
    QImage image;
    double margin = 0;
};

Glow makeGlow(const QSizeF& size, double radius) {
    const int margin = int(std::ceil(3 * kGlowSigma));
    const int w = int(std::ceil(size.width())) + 2 * margin;
    const int h = int(std::ceil(size.height())) + 2 * margin;
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), radius, radius);
    }
    std::vector<float> kernel(std::size_t(2 * margin + 1));
    float total = 0;
    for (int k = -margin; k <= margin; ++k) {
        const float v = float(std::exp(-double(k * k) / (2 * kGlowSigma * kGlowSigma)));
        kernel[std::size_t(k + margin)] = v;
        total += v;
    }
    for (float& v : kernel)
        v /= total;
    QImage across(w, h, QImage::Format_Alpha8);
    blurPass(mask, across, kernel, true);
    blurPass(across, mask, kernel, false);

    QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor color = withAlpha(kHit, kGlowAlpha);
    for (int y = 0; y < h; ++y) {
        const uchar* a = mask.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double cover = a[x] / 255.0 * color.alphaF();
            out[x] =
                qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(cover * 255))));
        }
    }
    return Glow{std::move(glow), double(margin)};
}

// The glows of the last few capsule sizes: a note sung right now glows on every frame, and
// notes of one song come in a handful of lengths.
const Glow& cachedGlow(const QSizeF& size, double radius) {
    struct Entry {
        int w, h, r;
        Glow glow;
    };
    static std::deque<Entry> entries;
    constexpr std::size_t kKept = 16;
    const int w = int(std::lround(size.width()));
    const int h = int(std::lround(size.height()));
    const int r = int(std::lround(radius));
    for (const Entry& entry : entries)
        if (entry.w == w && entry.h == h && entry.r == r)
            return entry.glow;
    if (entries.size() == kKept)
        entries.pop_back();
    entries.push_front(Entry{w, h, r, makeGlow(QSizeF(w, h), r)});
    return entries.front().glow;
}

// --- Geometry -------------------------------------------------------------------------------------

struct Geometry {
    double W = 0, H = 0, x0 = 0, s = 1;
    double tc = 0;          // chart time at the playhead
    double windowStart = 0; // of the chart
    double windowEnd = 0;
    double lo = 0, hi = 0, centre = 0;
    double r = 0; // row height
    double p = 0; // pan
    double h = 0; // capsule half height
    bool keyColumn = false;
    double e = 2; // label margin

    double noteX(double t) const { return (t - tc) * TimelinePainter::pxPerSec + x0; }
    double y(double m) const { return H / 2 - (m - centre) * r + p; }
};

Geometry geometryOf(const QSizeF& size, const NoteFieldState& st) {
    Geometry g;
    g.W = size.width();
    g.H = size.height();
    g.x0 = TimelinePainter::playheadFrac * g.W;
    g.s = st.speed > 0 ? st.speed : 1.0;
    g.tc = st.position - st.noteOffsetSec / g.s;
    g.windowStart = g.tc - g.x0 / TimelinePainter::pxPerSec;
    g.windowEnd = g.tc + (g.W - g.x0) / TimelinePainter::pxPerSec;
    g.lo = st.loMidi - 1;
    g.hi = st.hiMidi + 1;
    g.centre = (g.lo + g.hi) / 2;
    g.r = kRowsShare * g.H / st.midiSpan * st.zoom;
    const double limit = TimelinePainter::maxPanPx(g.H, st.zoom);
    g.p = std::clamp(st.vPan, -limit, limit);
    g.h = kCapsuleShare * g.r / 2;
    g.keyColumn = g.r >= kKeyColumnMinRow;
    g.e = g.keyColumn ? 32 : 2;
    return g;
}

// The rows behind the notes and the key column in front of them, which move only with the size,
// the zoom, the pan and the song's range.
struct StillLayers {
    int w = 0, h = 0;
    double lo = 0, hi = 0, r = 0, p = 0;
    QString family;
    QImage rows;      // transparent where no row is drawn
    QImage keyColumn; // empty when the rows are too low for it

    bool fits(const Geometry& g, const QString& fontFamily) const {
        return w == int(std::ceil(g.W)) && h == int(std::ceil(g.H)) && lo == g.lo && hi == g.hi && r == g.r &&
               p == g.p && family == fontFamily;
    }
};

void paintRows(QPainter& painter, const Geometry& g) {
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const double y = g.y(m);
        if (isBlackKey(m))
            painter.fillRect(QRectF(0, y - g.r / 2, g.W, g.r), QColor::fromRgba(kBlackRow));
        if (((m % 12) + 12) % 12 == 0)
            painter.fillRect(QRectF(0, y + g.r / 2, g.W, 1), QColor::fromRgba(kCLine));
    }
}

void paintKeyColumn(QPainter& painter, const Geometry& g, const QString& family) {
    painter.fillRect(QRectF(0, 0, kKeyColumnWidth, g.H), QColor::fromRgba(kKeyColumn));
    const double size = std::min(0.55 * g.r, 11.0);
    for (int m = int(g.lo); m <= int(g.hi); ++m) {
        const bool isC = ((m % 12) + 12) % 12 == 0;
        if (!isC && (isBlackKey(m) || g.r < kWhiteNamesMinRow))
            continue;
        const QString name = noteName(m);
        const LaidOutText& text =
            cachedText(family, QStringLiteral("pk|") + name + QLatin1Char('|') + oneDecimal(size), name,
                       white(isC ? 0.70 : 0.38), 600, size);
        drawText(painter, text, QPointF(4, g.y(m) - text.size.height() / 2));
    }
}

StillLayers makeStillLayers(const Geometry& g, const QString& family) {
    StillLayers layers;
    layers.w = int(std::ceil(g.W));
    layers.h = int(std::ceil(g.H));
    layers.lo = g.lo;
    layers.hi = g.hi;
    layers.r = g.r;
    layers.p = g.p;
    layers.family = family;
    layers.rows = QImage(layers.w, layers.h, QImage::Format_ARGB32_Premultiplied);
    layers.rows.fill(Qt::transparent);
    {
        QPainter p(&layers.rows);
        paintRows(p, g);
    }
    if (g.keyColumn) {
        // Wide enough for the longest name ("C#-1" does not occur: only white keys are named).
        layers.keyColumn = QImage(int(kKeyColumnWidth) + 32, layers.h, QImage::Format_ARGB32_Premultiplied);
        layers.keyColumn.fill(Qt::transparent);
        QPainter p(&layers.keyColumn);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintKeyColumn(p, g, family);
    }
    return layers;
}

// The layers of the last field sizes; a screen has one field, and a resize makes a new entry.
const StillLayers& cachedStillLayers(const Geometry& g, const QString& family) {
    static std::deque<StillLayers> kept;
    for (const StillLayers& layers : kept)
        if (layers.fits(g, family))
            return layers;
    if (kept.size() == 4)
        kept.pop_back();
    kept.push_front(makeStillLayers(g, family));
    return kept.front();
}

const std::array<const char*, 25> kIntervalNames{
    "ч.1", "м.2", "б.2",  "м.3",  "б.3",  "ч.4",   "ув.4", "ч.5",  "м.6",  "б.6",  "м.7",  "б.7", "ч.8",
    "м.9", "б.9", "м.10", "б.10", "ч.11", "ув.11", "ч.12", "м.13", "б.13", "м.14", "б.14", "ч.15"};

} // namespace

// --- State -----------------------------------------------------------------------------------------

NoteFieldState NoteFieldState::of(const PracticeController& engine, const AppSettings& settings) {
    NoteFieldState st;
    st.notes = engine.notes();
    st.position = engine.position();
    st.noteOffsetSec = engine.noteOffsetSec();
    st.defaultNoteOffsetSec = engine.defaultNoteOffsetSec();
    st.defaultChartOffsetSec = engine.defaultChartOffsetSec();
    st.speed = engine.speed();
    st.loMidi = engine.loMidi();
    st.hiMidi = engine.hiMidi();
    st.midiSpan = engine.midiSpan();
    st.vPan = engine.vPan();
    st.targetNote = engine.targetNote();
    st.hitLatch = engine.hitLatch();
    st.hitNote = engine.hitNote();
    st.verdicts = engine.passedNotes().verdicts();
    st.livePitch = engine.livePitch();
    st.displayPitch = engine.displayPitch();
    st.smoothPitch = engine.smoothPitch();
    st.onPitch = engine.onPitch();
    st.liveSampleT = engine.liveSampleT();
    st.recentSamples = engine.recentSamples();
    st.smartOctave = engine.smartOctave();
    st.markerA = engine.markerA();
    st.markerB = engine.markerB();
    st.offsetPreview = engine.offsetPreview();
    st.zoom = settings.noteFieldZoom();
    st.showNoteNames = settings.showNoteNames();
    st.noteNameFontSize = settings.noteNameFontSize();
    st.showIntervals = settings.showIntervals();
    st.intervalFontSize = settings.intervalFontSize();
    st.trailAsLine = settings.trailAsLine();
    return st;
}

// --- The painter -------------------------------------------------------------------------------------

TimelinePainter::TimelinePainter(const PracticeController* controller, const AppSettings* settings,
                                 std::optional<double> beatSec)
    : m_controller(controller), m_settings(settings), m_beatSec(beatSec) {}

double TimelinePainter::maxPanPx(double height, double zoom) {
    const double limit = zoom * 0.42 * height - height / 2;
    return limit > 0 ? limit : 0;
}

QString TimelinePainter::intervalName(int d) {
    if (d == 0)
        return {};
    const int size = std::abs(d);
    const QString name =
        size > 24 ? QStringLiteral(">2 окт.") : QString::fromUtf8(kIntervalNames[std::size_t(size)]);
    return name + (d > 0 ? QStringLiteral("↑") : QStringLiteral("↓"));
}

void TimelinePainter::paint(QPainter& painter, const QSizeF& size) {
    if (!m_controller)
        return;
    paintState(painter, size,
               NoteFieldState::of(*m_controller, m_settings ? *m_settings : AppSettings::instance()));
}

void TimelinePainter::paintState(QPainter& painter, const QSizeF& size, const NoteFieldState& st) {
    if (size.isEmpty() || !(st.midiSpan > 0))
        return;
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), size));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString family = painter.font().family();
    const Geometry g = geometryOf(size, st);
    const StillLayers& still = cachedStillLayers(g, family);

    // 1. Rows.
    painter.drawImage(QPointF(0, 0), still.rows);

    // 2. Beat grid.
    if (m_beatSec && *m_beatSec > 0) {
        const double beat = *m_beatSec;
        const double bar = beatsPerBar * beat;
        const auto first = std::int64_t(std::floor(g.windowStart / bar));
        const auto last = std::int64_t(std::ceil(g.windowEnd / bar));
        for (std::int64_t k = first; k <= last; ++k) {
            const double start = double(k) * bar;
            const double xs = g.noteX(start);
            if (k % 2 == 0) {
                const double xe = g.noteX(start + bar);
                painter.fillRect(QRectF(xs, 0, xe - xs, g.H), QColor::fromRgba(kEvenBar));
            }
            if (xs >= 0 && xs <= g.W)
                painter.fillRect(QRectF(xs, 0, 1, g.H), QColor::fromRgba(kBarLine));
            for (int b = 1; b < beatsPerBar; ++b) {
                const double xb = g.noteX(start + b * beat);
                if (xb >= 0 && xb <= g.W)
                    painter.fillRect(QRectF(xb, 0, 1, g.H), QColor::fromRgba(kBeatLine));
            }
        }
    }

    // 3. The chord windows of harmony exercises: no engine of this program runs one.

    // 4. Notes.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QString lastSyllable;
    double lastSyllableEnd = -std::numeric_limits<double>::infinity();
    bool haveLastSyllable = false;
    for (std::size_t i = 0; i < st.notes.size(); ++i) {
        const NoteEvent& note = st.notes[i];
        if (note.end < g.windowStart || note.start > g.windowEnd)
            continue;
        const bool target = !note.notSung && &note == st.targetNote;
        const bool hitNow = !note.notSung && st.hitLatch && &note == st.hitNote;
        const NoteVerdict verdict = i < st.verdicts.size() ? st.verdicts[i] : NoteVerdict::none;
        const bool passed = !note.notSung && !target && g.tc >= note.end &&
                            (verdict == NoteVerdict::provisionalPass || verdict == NoteVerdict::finalPass);
        const double xs = g.noteX(note.start);
        const double xe = g.noteX(note.end);
        const double y = g.y(note.midi);
        const QRectF capsule(xs, y - g.h, xe - xs, 2 * g.h);
        if (note.silent) {
            if (hitNow || passed) {
                painter.setBrush(hitNow ? QColor::fromRgba(kHit) : withAlpha(kHit, 0.8));
                const QRectF inner = capsule.adjusted(2, 2, -2, -2);
                const double radius = std::max(0.0, g.h - 2);
                if (inner.width() > 0 && inner.height() > 0)
                    painter.drawRoundedRect(inner, radius, radius);
            } else if (target) {
                painter.setBrush(QColor::fromRgba(kSilentTarget));
                painter.drawRoundedRect(capsule, g.h, g.h);
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(kLabelAmber), 2));
            painter.drawRoundedRect(capsule, g.h, g.h);
            painter.setPen(Qt::NoPen);
        } else if (hitNow) {
            const QRectF grown = capsule.adjusted(-kGlowGrow, -kGlowGrow, kGlowGrow, kGlowGrow);
            const Glow& glow = cachedGlow(grown.size(), std::max(0.0, g.h + kGlowGrow));
            painter.drawImage(
                QPointF(std::round(grown.left() - glow.margin), std::round(grown.top() - glow.margin)),
                glow.image);
            painter.setBrush(QColor::fromRgba(kHit));
            painter.drawRoundedRect(capsule, g.h, g.h);
        } else {
            QColor fill = QColor::fromRgba(kNote);
            if (note.notSung)
                fill = QColor::fromRgba(kNotSung);
            else if (passed)
                fill = withAlpha(kHit, 0.8);
            else if (target)
                fill = QColor::fromRgba(kTarget);
            painter.setBrush(fill);
            painter.drawRoundedRect(capsule, g.h, g.h);
        }

        if (note.notSung)
            continue;
        const bool isSyllable = note.syllable.has_value();
        if (!isSyllable && !st.showNoteNames)
            continue;
        const QString label = isSyllable ? *note.syllable : noteName(note.midi);
        const double fontSize = st.noteNameFontSize + (isSyllable ? 4 : 0);
        const QColor color = note.silent ? QColor::fromRgba(kLabelAmber) : target ? white(1) : white(0.70);
        const QString key = QStringLiteral("lb|") + label + QLatin1Char('|') + QString::number(int(target)) +
                            QLatin1Char('|') + QString::number(int(note.silent)) + QLatin1Char('|') +
                            oneDecimal(fontSize);
        const LaidOutText& text = cachedText(family, key, label, color, isSyllable ? 800 : 600, fontSize);
        const double tw = text.size.width();
        double lx;
        if (xs >= g.e) {
            lx = std::max(std::min(xs, g.W - tw - 2), g.e);
        } else {
            if (xe - tw < g.e)
                continue;
            lx = g.e;
        }
        if (isSyllable && haveLastSyllable && label == lastSyllable && lx < lastSyllableEnd + 4)
            continue;
        drawText(painter, text, QPointF(lx, y - g.h - 2 - text.size.height()));
        painter.setPen(Qt::NoPen);
        if (isSyllable) {
            lastSyllable = label;
            lastSyllableEnd = lx + tw;
            haveLastSyllable = true;
        }
    }

    // 5. Intervals.
    if (st.showIntervals) {
        const double size = st.intervalFontSize;
        const double q = 0.22 * size;
        const NoteEvent* previous = nullptr;
        for (const NoteEvent& note : st.notes) {
            if (note.notSung) {
                previous = nullptr;
                continue;
            }
            if (previous && note.start >= g.windowStart && note.start <= g.windowEnd &&
                note.start >= (previous->start + previous->end) / 2) {
                const QString name = intervalName(note.midi - previous->midi);
                if (!name.isEmpty()) {
                    const LaidOutText& text =
                        cachedText(family, QStringLiteral("iv|") + name + QLatin1Char('|') + oneDecimal(size),
                                   name, white(1), 700, size);
                    const double tw = text.size.width();
                    const double th = text.size.height();
                    const double left =
                        std::max(std::min(g.noteX(note.start) - tw - 4, g.W - tw - 4), g.e + q);
                    const double top = (g.y(previous->midi) + g.y(note.midi)) / 2 - th / 2;
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(QColor::fromRgba(kIntervalBox));
                    painter.drawRoundedRect(QRectF(left - q, top - q / 2, tw + 2 * q, th + q), 4, 4);
                    drawText(painter, text, QPointF(left, top));
                }
            }
            previous = &note;
        }
    }

    // 6. Where the notes stood with the song's own offset, while the offset is being nudged.
    const double shiftPx = (st.noteOffsetSec / g.s - st.defaultChartOffsetSec) * pxPerSec;
    if (st.offsetPreview && std::abs(shiftPx) >= 0.5) {
        const double tcd = st.position - st.defaultChartOffsetSec;
        const double from = tcd - g.x0 / pxPerSec;
        const double to = tcd + (g.W - g.x0) / pxPerSec;
        const QPen pen(white(0.70), 1.5);
        for (const NoteEvent& note : st.notes) {
            if (note.end < from || note.start > to)
                continue;
            const double xs = (note.start - tcd) * pxPerSec + g.x0;
            const double xe = (note.end - tcd) * pxPerSec + g.x0;
            const double y = g.y(note.midi);
            paintDashedPill(painter, QRectF(xs, y - g.h, xe - xs, 2 * g.h), pen, g.W);
        }
    }

    // 7. Markers; 8. the playhead; 9. the offset bracket.
    painter.setRenderHint(QPainter::Antialiasing, false);
    marker(painter, size, st.markerA, QStringLiteral("A"), QColor::fromRgba(kMarkerA), st.position);
    marker(painter, size, st.markerB, QStringLiteral("B"), QColor::fromRgba(kMarkerB), st.position);
    painter.fillRect(QRectF(g.x0 - 1, 0, 2, g.H), QColor::fromRgba(kPlayhead));
    if (st.offsetPreview)
        offsetBracket(painter, size, g.x0, shiftPx, g.e, st);

    // 10. The live pitch.
    std::optional<double> v;
    if (st.livePitch)
        v = st.smoothPitch ? st.smoothPitch : st.displayPitch ? st.displayPitch : st.livePitch;

    // 11. Octave folding of the trail.
    const std::span<const PitchSample> samples = st.recentSamples;
    if (st.smartOctave) {
        if (m_foldBuffer.size() < samples.size())
            m_foldBuffer.assign(samples.size() + 32, 0);
        st.smartOctave->foldTrail(samples, m_foldBuffer, st.noteOffsetSec / g.s);
    }
    const auto sampleMidi = [&](std::size_t i) {
        return st.smartOctave ? samples[i].midi - 12.0 * m_foldBuffer[i] : samples[i].midi;
    };
    const auto runX = [&](double t) { return (t - st.position) * pxPerSec + g.x0; };

    // 12. The trail.
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (st.trailAsLine) {
        QPainterPath trail;
        bool any = false;
        double lastT = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = runX(samples[i].time);
            if (x < 0 || x > g.x0)
                continue;
            const QPointF point(x, g.y(sampleMidi(i)));
            if (any && !voiceLineBreaks(lastT, samples[i].time))
                trail.lineTo(point);
            else
                trail.moveTo(point);
            any = true;
            lastT = samples[i].time;
        }
        if (any && v && !voiceLineBreaks(lastT, st.liveSampleT))
            trail.lineTo(QPointF(g.x0, g.y(*v)));
        if (any) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(kTrailLine), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(trail);
        }
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kTrailDot));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double x = runX(samples[i].time);
            if (x < 0 || x > g.x0)
                continue;
            painter.drawEllipse(QPointF(x, g.y(sampleMidi(i))), 2.4, 2.4);
        }
    }

    // 13. The live cursor.
    if (v) {
        const QPointF at(g.x0, g.y(*v));
        const QColor color = QColor::fromRgba(st.onPitch ? kHit : kOffPitch);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(at, 9, 9);
        QColor halo = color;
        halo.setAlphaF(0.25f);
        painter.setBrush(halo);
        painter.drawEllipse(at, 13, 13);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgba(kCursorRing), 2));
        painter.drawEllipse(at, 9, 9);
    }

    // 14. The key column.
    if (g.keyColumn && !still.keyColumn.isNull())
        painter.drawImage(QPointF(0, 0), still.keyColumn);
    painter.restore();
}

void TimelinePainter::marker(QPainter& painter, const QSizeF& size, const std::optional<double>& time,
                             const QString& letter, const QColor& color, double position) {
    if (!time)
        return;
    const double x = playheadFrac * size.width() + (*time - position) * pxPerSec;
    if (x < -30 || x > size.width() + 30)
        return;
    painter.fillRect(QRectF(x - 1, 0, 2, size.height()), color);
    const LaidOutText& text =
        cachedText(painter.font().family(), QStringLiteral("mk|") + letter, letter, white(1), 700, 12);
    const double tw = text.size.width();
    const double th = text.size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(x - (tw + 10) / 2, 2, tw + 10, th + 6), 4, 4);
    painter.restore();
    drawText(painter, text, QPointF(x - tw / 2, 5));
}

void TimelinePainter::offsetBracket(QPainter& painter, const QSizeF& size, double x0, double shiftPx,
                                    double e, const NoteFieldState& st) {
    const double W = size.width();
    const double yb = size.height() - 10;
    const double x1 = std::clamp(x0 + shiftPx, e + 2, std::max(e + 2, W - 4));
    const QColor amber = QColor::fromRgba(kBracket);
    if (std::abs(x1 - x0) >= 0.5) {
        painter.fillRect(QRectF(std::min(x0, x1), yb - 1, std::abs(x1 - x0), 2), amber);
        painter.fillRect(QRectF(x0 - 1, yb - 5, 2, 10), amber);
        painter.fillRect(QRectF(x1 - 1, yb - 5, 2, 10), amber);
    }
    const int ms = int(roundToInt((st.noteOffsetSec - st.defaultNoteOffsetSec) * 1000));
    const LaidOutText& text = offsetLabel(painter.font().family(), shiftWords(ms));
    const double tw = text.size.width();
    const double th = text.size.height();
    const double a = ms != 0 ? 11 : 0;
    const double b = tw + a;
    const double lx = std::clamp((x0 + x1) / 2 - b / 2, e + 2, std::max(e + 2, W - 4 - b));
    const double ty = yb - 9 - th;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kBracketBox));
    painter.drawRoundedRect(QRectF(lx - 4, ty - 2, b + 8, th + 4), 4, 4);
    painter.restore();
    const double arrowTop = ty + th / 2 - 4.5;
    if (ms < 0) {
        paintShiftArrow(painter, QRectF(lx, arrowTop, 7, 9), true, amber);
        drawText(painter, text, QPointF(lx + 11, ty));
    } else {
        drawText(painter, text, QPointF(lx, ty));
        if (ms > 0)
            paintShiftArrow(painter, QRectF(lx + tw + 4, arrowTop, 7, 9), false, amber);
    }
}

void paintDashedPill(QPainter& painter, const QRectF& rect, const QPen& pen, double width) {
    const double d = std::min(rect.height(), rect.width());
    if (!(d > 0))
        return;
    const double left = rect.left() + d / 2;
    const double right = rect.right() - d / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    constexpr double kDash = 5;
    constexpr double kStep = 9;
    double start = left;
    if (start < 0)
        start = left + std::floor(-left / kStep) * kStep;
    const double stop = std::min(width, right);
    QPainterPath edges;
    for (; start < stop; start += kStep) {
        const double end = std::min(start + kDash, right);
        edges.moveTo(start, rect.top());
        edges.lineTo(end, rect.top());
        edges.moveTo(start, rect.bottom());
        edges.lineTo(end, rect.bottom());
    }
    // The caps' arcs: angles are clockwise from the positive x axis on a canvas whose y points
    // down, so in Qt's counter-clockwise degrees they are negated.
    const auto arc = [&](double cx, double baseAngle) {
        const QRectF square(cx - d / 2, rect.center().y() - d / 2, d, d);
        for (const double from :
             {baseAngle + std::numbers::pi / 20, baseAngle + 13 * std::numbers::pi / 20}) {
            const double startDeg = -from * 180 / std::numbers::pi;
            const double sweepDeg = -0.3 * 180;
            edges.arcMoveTo(square, startDeg);
            edges.arcTo(square, startDeg, sweepDeg);
        }
    };
    arc(left, std::numbers::pi / 2);
    arc(right, -std::numbers::pi / 2);
    painter.drawPath(edges);
    painter.restore();
}

} // namespace kiv
