/*
 * Keeps the state behind the engine's correction passes: the repeating timer that drives them,
 * each player's current join ticket, and its count of consecutive out-of-step passes. A newer
 * ticket from enter replaces the older one, so holds and leave with a stale ticket do nothing.
 */
#include "features/deskeditor/playback/deskdiscipline.h"

namespace kiv {

namespace {

// A sample more than 70 ms of wall time from the reference in two passes in a row is joined again.
constexpr double kStrikeSec = 0.07;
constexpr int kStrikesToJoin = 2;

} // namespace

void DeskDiscipline::start(std::function<void()> tick) {
    // Assigning releases any timer from an earlier start.
    m_timer = m_time.startTimer(kPeriod, TimerMode::repeating, std::move(tick));
}

void DeskDiscipline::stop() {
    m_timer.reset();
}

std::int64_t DeskDiscipline::enter(const DeskPlayer& player) {
    const std::int64_t ticket = ++m_tickets;
    m_joining[player] = ticket;
    m_strikes.erase(player);
    return ticket;
}

bool DeskDiscipline::holds(const DeskPlayer& player, std::int64_t ticket) const {
    const auto it = m_joining.find(player);
    return it != m_joining.end() && it->second == ticket;
}

void DeskDiscipline::leave(const DeskPlayer& player, std::int64_t ticket) {
    if (const auto it = m_joining.find(player); it != m_joining.end() && it->second == ticket)
        m_joining.erase(it);
}

bool DeskDiscipline::judge(const DeskPlayer& player, double apartSec) {
    // Example: 80 ms in two passes in a row counts 1, then 2, and only the second answers true; a
    // close sample, enter or forget erases the count.
    if (apartSec > kStrikeSec)
        return ++m_strikes[player] >= kStrikesToJoin;
    m_strikes.erase(player);
    return false;
}

int DeskDiscipline::strikes(const DeskPlayer& player) const {
    const auto it = m_strikes.find(player);
    return it == m_strikes.end() ? 0 : it->second;
}

void DeskDiscipline::forget(const DeskPlayer& player) {
    m_joining.erase(player);
    m_strikes.erase(player);
}

void DeskDiscipline::clear() {
    m_joining.clear();
    m_strikes.clear();
}

} // namespace kiv
