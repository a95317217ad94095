// A harmony run's tick (the harmony itself is runharmony.h): the live pitch against the chord at
// the playhead, whose verdict the live judge shows in place of a note's.
#include "features/song/practicecontroller.h"

namespace kiv {

void PracticeController::tickHarmony() {
    // A stored run has no live level: its samples were voiced when they were stored.
    const std::optional<double> level =
        m_replay.active() ? std::nullopt : std::optional<double>(m_mic.liveLevel());
    m_judge.setOnPitch(m_harmony.judge(m_transport.position() - m_run.offsetSec(), m_mic.livePitch(), level,
                                       m_run.difficulty()));
}

} // namespace kiv
