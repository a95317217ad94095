#pragma once

#include "core/base/clocksource.h"
#include "features/deskeditor/playback/deskvoice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kiv {

// The players' discipline of the editor's playback engine: the 100 ms timer of its passes, the
// joins that currently position a player (each with its ticket, so that a later join of the same
// player supersedes an earlier one), and the strikes of the players found out of step in
// consecutive passes. The engine (DeskAudio) runs the passes and the joins; this part keeps their
// state and the rules on it. UI thread.
class DeskDiscipline {
public:
    static constexpr std::chrono::milliseconds kPeriod{100};
    // A fresh start is left alone this long.
    static constexpr std::int64_t kSettleUs = 250'000;

    // The source must outlive the part.
    explicit DeskDiscipline(ClockSource& time) : m_time(time) {}

    // Calls `tick` every kPeriod from now, until `stop` or the next `start`.
    void start(std::function<void()> tick);
    void stop();

    // Whether a pass may begin now: none is running, and the clock has run kSettleUs since it
    // started.
    bool due(std::int64_t sinceClockStartUs) const { return !m_busy && sinceClockStartUs >= kSettleUs; }
    // Marks a pass as running for as long as it lives (also when the pass fails).
    class Pass {
    public:
        explicit Pass(DeskDiscipline& discipline) : m_discipline(discipline) { m_discipline.m_busy = true; }
        ~Pass() { m_discipline.m_busy = false; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        DeskDiscipline& m_discipline;
    };

    // A join of `player` begins: its ticket, which supersedes any earlier join of it; its
    // strikes are forgotten.
    std::int64_t enter(const DeskPlayer& player);
    // Whether the join with `ticket` still positions `player`.
    bool holds(const DeskPlayer& player, std::int64_t ticket) const;
    // Whether some join positions `player`: everything else leaves it alone.
    bool joining(const DeskPlayer& player) const { return m_joining.contains(player); }
    // The join with `ticket` ends; a later join of the player stays.
    void leave(const DeskPlayer& player, std::int64_t ticket);
    // A restart takes every player over from the joins.
    void clearJoins() { m_joining.clear(); }

    // A pass found `player` `apartSec` of wall time from the reference: more than 70 ms is a
    // strike, and at the second strike in a row the answer is true (join it again); closer
    // forgets its strikes.
    bool judge(const DeskPlayer& player, double apartSec);
    int strikes(const DeskPlayer& player) const;
    void clearStrikes() { m_strikes.clear(); }

    // The player leaves the engine: no join or strike of it remains.
    void forget(const DeskPlayer& player);
    void clear();

private:
    ClockSource& m_time;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_busy = false;
    std::map<DeskPlayer, int> m_strikes;
    std::map<DeskPlayer, std::int64_t> m_joining;
    std::int64_t m_tickets = 0; // the last ticket handed out
};

} // namespace kiv
