// The records of runs and the practice time kept by AppSettings.
#include "appsettings.h"
#include "core/base/numbers.h"
#include "practicetime.h"

#include <algorithm>
#include <limits>

namespace kiv {

namespace {

// Histories longer than this lose their oldest records, so each stored "hist:" value stays
// bounded; for example, a 301st append removes the record at index 0.
constexpr qsizetype kMaxHistory = 300;
// This caps the number of distinct day entries; addPracticeTime erases the entries with the
// smallest day keys once the list grows past it.
constexpr std::size_t kMaxPracticeDays = 400;
constexpr int kMaxCountedSec = 1800; // one run never counts more than half an hour

int percentOf(double fraction) {
    return static_cast<int>(roundToInt(fraction * 100.0));
}

// The stored total and days come from the settings file and may already stand at either int
// limit; the practice time then stays there.
int addSaturating(int total, int seconds) {
    // The sum is taken in 64 bits, so the addition itself cannot overflow before the clamp; for
    // example, INT_MAX - 10 plus 60 yields INT_MAX rather than a wrapped negative value.
    return static_cast<int>(std::clamp<std::int64_t>(
        std::int64_t{total} + seconds, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Returns the song's stored list, or an empty list for a song that has no records.
QList<ResultRecord> AppSettings::history(const QString& songId) const {
    return m_histories.value(songId);
}

// Unlike history, an unknown song yields nullopt rather than a default BestResult with 0 points.
std::optional<BestResult> AppSettings::best(const QString& songId) const {
    const auto it = m_bests.constFind(songId);
    return it == m_bests.cend() ? std::nullopt : std::optional<BestResult>(*it);
}

// Builds a record from a finished run, appends it to the song's in-memory history, trims the
// history and rewrites it whole. The return value reports only the write; memory has changed
// either way.
bool AppSettings::addHistory(const QString& songId, const ScoreResult& result, const Difficulty& difficulty,
                             std::int64_t timeMs, bool octaveBadge, double speed, int practiceSec,
                             std::optional<int> reactionMs, int transpose) {
    // A run with nothing judged leaves no record, emits nothing and reports success.
    if (result.judged == 0)
        return true;
    ResultRecord record;
    record.points = objectiveScore(difficulty, result.hitFraction);
    record.percent = percentOf(result.hitFraction);
    record.difficulty = difficulty.name;
    record.time = timeMs;
    record.speed = speed;
    record.transpose = transpose;
    record.reactionMs = reactionMs;
    record.hits = result.hits;
    record.judged = result.judged;
    record.tonePercent = result.avgTonePercent();
    record.practiceSec = practiceSec;
    record.octaveBadge = octaveBadge;

    // operator[] creates an empty list the first time a song is recorded.
    QList<ResultRecord>& history = m_histories[songId];
    history.append(record);
    // One append exceeds the cap by at most one, but remove drops any excess, including that of a
    // history already longer than the cap.
    if (history.size() > kMaxHistory)
        history.remove(0, history.size() - kMaxHistory);
    // The signal goes out before the write, so listeners see the new record even when storing it
    // fails.
    emit changed();
    return write(QStringLiteral("hist:") + songId, historyToJsonText(history));
}

// Keeps the highest objective score per song. Difficulty enters only through objectiveScore, so
// points from different levels compete directly.
bool AppSettings::recordBest(const QString& songId, const ScoreResult& result, const Difficulty& difficulty) {
    if (result.judged == 0)
        return true;
    const int points = objectiveScore(difficulty, result.hitFraction);
    const auto it = m_bests.constFind(songId);
    // Equal points never replace the earlier best.
    if (it != m_bests.cend() && it->points >= points)
        return true;
    // Percent and difficulty come from the same run, so the stored best always describes the run
    // that set its points.
    const BestResult best{points, percentOf(result.hitFraction), difficulty.name};
    m_bests.insert(songId, best);
    emit changed();
    return write(QStringLiteral("best:") + songId, best.toText());
}

// Adds one run's seconds to the grand total and to its local day's entry, then stores both keys.
// Seconds are clipped first; for example, 2500 counts as 1800.
bool AppSettings::addPracticeTime(int seconds, std::int64_t nowMs) {
    // Four seconds or less is a false start, not practice.
    if (seconds <= 4)
        return true;
    seconds = std::min(seconds, kMaxCountedSec);
    m_values.practiceSec = addSaturating(m_values.practiceSec, seconds);

    // The key is the local calendar date at nowMs, so the seconds go to the user's local day.
    const int day = PracticeTime::dayKey(nowMs);
    auto entry = std::find_if(m_practiceDays.begin(), m_practiceDays.end(),
                              [day](const auto& d) { return d.first == day; });
    // The first run of a day appends a zero entry, which the next step fills. Entries keep
    // insertion and reading order, not date order.
    if (entry == m_practiceDays.end()) {
        m_practiceDays.emplace_back(day, 0);
        entry = m_practiceDays.end() - 1;
    }
    entry->second = addSaturating(entry->second, seconds);
    // The smallest day key is searched for rather than taking the front entry, because the vector
    // is not sorted by date.
    while (m_practiceDays.size() > kMaxPracticeDays) {
        const auto oldest = std::min_element(m_practiceDays.begin(), m_practiceDays.end(),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
        m_practiceDays.erase(oldest);
    }

    emit changed();
    // Day keys become strings, the form readPracticeKeys turns back into ints with toInt.
    Json days = Json::object();
    for (const auto& [key, sec] : m_practiceDays)
        days[std::to_string(key)] = sec;
    // Both writes are attempted even when the first fails; ok ends false if either one failed.
    bool ok = write(QStringLiteral("practice:sec"), qint64(m_values.practiceSec));
    ok = write(QStringLiteral("practice:days"), QString::fromUtf8(dumpJson(days))) && ok;
    return ok;
}

// Runs at most once per stored flag. It estimates the seconds sung before practice time was
// counted, from the end times of every stored record, then marks the estimate done so later calls
// return at once.
bool AppSettings::ensureLegacyEstimate() {
    if (m_values.legacyPracticeDone)
        return true;
    QList<std::int64_t> times;
    for (const auto& [id, record] : allRecordsById())
        times.append(record.time);
    // legacySecFrom requires ascending times; sorting here guarantees that ordering locally.
    std::sort(times.begin(), times.end());
    const int estimate = PracticeTime::legacySecFrom(times);

    m_values.legacyPracticeSec = estimate;
    // The flag is set in memory before the writes, so a failed write does not repeat the estimate
    // while this object lives.
    m_values.legacyPracticeDone = true;
    bool ok = write(QStringLiteral("practice:legacySec"), qint64(estimate));
    ok = write(QStringLiteral("practice:legacyDone"), true) && ok;
    // A zero estimate changes no visible total, so no signal is emitted for it.
    if (estimate > 0)
        emit changed();
    return ok;
}

// Flattens every song's history into (songId, record) pairs ordered by end time. stable_sort keeps
// records with equal times in the order the hash iteration produced.
QList<std::pair<QString, ResultRecord>> AppSettings::allRecordsById() const {
    QList<std::pair<QString, ResultRecord>> all;
    for (auto it = m_histories.cbegin(); it != m_histories.cend(); ++it)
        for (const ResultRecord& record : it.value())
            all.append({it.key(), record});
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
    return all;
}

// Replaces the practice total, the legacy estimate and the per-day seconds with what the store
// holds. A missing or wrongly typed value reads as 0 or false.
void AppSettings::readPracticeKeys() {
    const PreferencesStore& s = *m_store;
    // Only a qint64 value counts; a double under these keys reads as 0. Values beyond int are
    // clamped, not wrapped.
    const auto intOf = [&s](const QString& key) {
        const auto v = s.value(key);
        const qint64* n = v ? std::get_if<qint64>(&*v) : nullptr;
        return n ? static_cast<int>(std::clamp<qint64>(*n, std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max()))
                 : 0;
    };
    m_values.practiceSec = intOf("practice:sec");
    m_values.legacyPracticeSec = intOf("practice:legacySec");
    const auto done = s.value("practice:legacyDone");
    m_values.legacyPracticeDone = done && std::holds_alternative<bool>(*done) && std::get<bool>(*done);

    // Clearing first means a missing or unparsable "practice:days" leaves no days, rather than the
    // days that were in memory.
    m_practiceDays.clear();
    const auto text = s.value("practice:days");
    const QString* daysText = text ? std::get_if<QString>(&*text) : nullptr;
    if (!daysText || daysText->isEmpty())
        return;
    const auto json = parseJson(daysText->toUtf8());
    if (!json || !json->is_object())
        return;
    for (auto it = json->begin(); it != json->end(); ++it) {
        bool isInt = false;
        // A key that is not an integer is skipped, while a value that is not a number ends the
        // whole loop.
        const int day = QString::fromStdString(it.key()).toInt(&isInt);
        if (!isInt)
            continue;
        if (!it->is_number())
            break; // reading stops here; the days read so far remain
        // Fractional seconds are cut by truncToInt; for example, 12.9 becomes 12.
        const int seconds = static_cast<int>(truncToInt(it->get<double>()));
        // Two keys that read as one day ("20428" and "020428", in a file edited by hand) are one
        // entry: the new seconds of that day then go where its write will put them.
        const auto held = std::find_if(m_practiceDays.begin(), m_practiceDays.end(),
                                       [day](const auto& d) { return d.first == day; });
        if (held == m_practiceDays.end())
            m_practiceDays.emplace_back(day, seconds);
        else
            held->second = addSaturating(held->second, seconds);
    }
}

} // namespace kiv
