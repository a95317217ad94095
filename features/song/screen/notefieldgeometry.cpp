#include "notefieldgeometry.h"

#include "features/song/screen/timelinepainter.h"

#include <algorithm>

namespace kiv {

namespace {

// A capsule fills 72 % of its row; the rows fill 84 % of the height at zoom 1.
constexpr double kCapsuleShare = 0.72;
constexpr double kRowsShare = 0.84;
// The key column shows from 8 px rows.
constexpr double kKeyColumnMinRow = 8;

} // namespace

NoteFieldGeometry::NoteFieldGeometry(const QSizeF& size, const NoteFieldState& st)
    : W(size.width()), H(size.height()), x0(playheadFrac * W), s(st.speed > 0 ? st.speed : 1.0),
      position(st.position) {
    tc = st.position - st.noteOffsetSec / s;
    windowStart = tc - x0 / pxPerSec;
    windowEnd = tc + (W - x0) / pxPerSec;
    lo = st.loMidi - 1;
    hi = st.hiMidi + 1;
    centre = (lo + hi) / 2;
    r = kRowsShare * H / st.midiSpan * st.zoom;
    const double limit = maxPanPx(H, st.zoom);
    p = std::clamp(st.vPan, -limit, limit);
    h = kCapsuleShare * r / 2;
    keyColumn = r >= kKeyColumnMinRow;
    e = keyColumn ? 32 : 2;
}

double NoteFieldGeometry::maxPanPx(double height, double zoom) {
    const double limit = zoom * 0.42 * height - height / 2;
    return limit > 0 ? limit : 0;
}

} // namespace kiv
