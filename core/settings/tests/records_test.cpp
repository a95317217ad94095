/*
 * Tests how AppSettings stores and reads back per-song history records, best results and practice
 * time through an in-memory preferences store. History is kept under "hist:<song>" as a JSON array
 * of records with short keys. A best is kept under "best:<song>" as "points;percent;level".
 * Practice time is a total under "practice:sec" plus a JSON object of per-day seconds under
 * "practice:days". Most tests seed the store with text as a damaged or older file might hold it,
 * load a fresh AppSettings, and check what is read and what is written back, including clamping at
 * the int and int64 limits.
 */
#include "core/settings/appsettings.h"
#include "testsupport/memorystore.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

using testing::MemoryPreferencesStore;

// The accuracy is hits over judged, and zero judged notes gives 0.0 rather than a division by
// zero. The tone, 0.5 by default, is stored as a whole percent: 0.76 becomes "a":76.
ScoreResult result(int hits, int judged, double tone = 0.5) {
    return ScoreResult{judged ? double(hits) / judged : 0.0, hits, judged, tone};
}

// Returns an empty string when the key is absent. std::get throws std::bad_variant_access if the
// stored value holds something other than a QString.
QString storedText(const MemoryPreferencesStore& store, const QString& key) {
    const auto v = store.value(key);
    return v ? std::get<QString>(*v) : QString();
}

TEST(Records, writesARecordWithItsKeysInOrderAndOptionalOnesOnlyWhenSet) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    // The arguments map onto the keys as follows: time 1700000000000 to "t", true to "l":1, speed
    // 1.0 to "s", 42 to "ps", 350 to "rt" and -2 to "x". Hits and judged become "h" and "n". "o"
    // and "r" are the points and percent computed from the result and the level.
    settings.addHistory("s", result(1, 2, 0.76), Difficulty::medium(), 1700000000000, true, 1.0, 42, 350, -2);
    EXPECT_EQ(
        storedText(store, "hist:s"),
        R"([{"o":42,"r":50,"d":"Средне","t":1700000000000,"s":1.0,"x":-2,"rt":350,"h":1,"n":2,"a":76,"ps":42,"l":1}])");

    ResultRecord old; // as an older store may hold it
    old.points = 10;
    old.percent = 20;
    old.time = 5;
    // A record with only the required fields writes an empty level, speed 1.0 and shift 0. It
    // leaves out every optional key ("rt", "h", "n", "a", "ps", "l").
    EXPECT_EQ(dumpJson(old.toJson()), QByteArray(R"({"o":10,"r":20,"d":"","t":5,"s":1.0,"x":0})"));
}

TEST(Records, ignoresRunsThatJudgedNothing) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    // The write counter is taken after load, so any later write by addHistory or recordBest would
    // show up as a difference.
    const int writes = store.writes;
    settings.addHistory("s", result(0, 0), Difficulty::hard(), 1, false, 1.0, 0, std::nullopt, 0);
    settings.recordBest("s", result(0, 0), Difficulty::hard());
    EXPECT_TRUE(settings.history("s").isEmpty());
    EXPECT_FALSE(settings.best("s"));
    EXPECT_EQ(store.writes, writes);
}

// 301 records with times 1000 to 1300. Only 300 are kept, oldest first, so the one at time 1000 is
// dropped and the front holds 1001.
TEST(Records, keepsTheNewest300RecordsAndReadsThemBack) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    for (int i = 0; i < 301; ++i)
        settings.addHistory("s", result(1, 1), Difficulty::easy(), 1000 + i, false, 0.75, 0, std::nullopt, 0);
    ASSERT_EQ(settings.history("s").size(), 300);
    EXPECT_EQ(settings.history("s").front().time, 1001);

    AppSettings reloaded;
    reloaded.load(store);
    EXPECT_EQ(reloaded.history("s"), settings.history("s"));
    EXPECT_DOUBLE_EQ(reloaded.history("s").back().speed, 0.75);
}

// One bad record discards the whole history. In the second case the second record lacks "r". In
// the third, "d" is a number instead of a string. The fourth is an object instead of an array. A
// fractional "o" and a boolean "l" are still accepted.
TEST(Records, dropsAWholeHistoryWithOneUnreadableRecord) {
    const struct {
        const char* text;
        int records; // -1: no history at all
    } cases[] = {
        {R"([{"o":50.9,"r":60,"t":7,"n":0,"l":true}])", 1},
        {R"([{"o":50,"r":60,"t":7},{"o":1,"t":2}])", -1},
        {R"([{"o":50,"r":60,"t":7,"d":5}])", -1},
        {R"({"o":50})", -1},
        {"not json", -1},
        {"[]", 0},
    };
    for (const auto& c : cases) {
        MemoryPreferencesStore store;
        store.setValue("hist:s", QString(c.text));
        AppSettings settings;
        settings.load(store);
        const auto all = settings.allRecordsById();
        EXPECT_EQ(all.size(), c.records < 0 ? 0 : c.records) << c.text;
    }
    MemoryPreferencesStore store;
    store.setValue("hist:s", QString(R"([{"o":50.9,"r":60,"t":7,"l":true}])"));
    AppSettings settings;
    settings.load(store);
    ASSERT_EQ(settings.history("s").size(), 1);
    // 50.9 is truncated to 50, not rounded.
    EXPECT_EQ(settings.history("s")[0].points, 50);
    EXPECT_FALSE(settings.history("s")[0].octaveBadge); // only the number 1 means true
}

TEST(Records, replacesTheBestOnlyWithStrictlyMorePoints) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    settings.recordBest("s", result(1, 2), Difficulty::medium());
    // Medium level at 50 percent gives 42 points, written as points, percent and level name joined
    // by semicolons.
    EXPECT_EQ(storedText(store, "best:s"), "42;50;Средне");
    settings.recordBest("s", result(1, 1), Difficulty::veryEasy()); // 50 points
    EXPECT_EQ(settings.best("s"), (BestResult{50, 100, "Очень легко"}));
    // Equal points keep the old best, so the earlier level name stays.
    settings.recordBest("s", result(37, 50), Difficulty::easy()); // 0.74 x 68 = 50.3 -> 50: equal
    EXPECT_EQ(settings.best("s")->difficulty, "Очень легко");
}

TEST(Records, countsPracticeTimePerDayWithinItsLimits) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    const std::int64_t day = 86'400'000;
    // 1970-01-11 is 10 days after the epoch, so its day key is 10.
    const std::int64_t noonOfDay10 = QDateTime(QDate(1970, 1, 11), QTime(12, 0)).toMSecsSinceEpoch();
    // A 4-second run adds nothing, while 5 seconds counts. 4000 seconds is capped at 1800, so the
    // total is 5 + 1800 = 1805.
    settings.addPracticeTime(4, noonOfDay10);
    EXPECT_EQ(settings.practiceSec(), 0);
    settings.addPracticeTime(5, noonOfDay10);
    settings.addPracticeTime(4000, noonOfDay10);
    EXPECT_EQ(settings.practiceSec(), 1805);
    EXPECT_EQ(store.value("practice:sec"), PrefValue(qint64(1805)));
    EXPECT_EQ(storedText(store, "practice:days"), R"({"10":1805})");

    // Adding 400 more days makes 401, and the smallest key, day 10, is dropped to keep 400.
    // practiceDays() lists days in ascending key order.
    for (int i = 0; i < 400; ++i)
        settings.addPracticeTime(10, noonOfDay10 + (i + 1) * day);
    ASSERT_EQ(settings.practiceDays().size(), 400u);
    EXPECT_EQ(settings.practiceDays().front().first, 11); // day 10 was the smallest key

    AppSettings reloaded;
    reloaded.load(store);
    EXPECT_EQ(reloaded.practiceDays(), settings.practiceDays());
    EXPECT_EQ(reloaded.practiceSec(), settings.practiceSec());
}

// A settings file may hold any number; beyond the int range it reads as the nearest int, and the
// practice time then stays at the limit instead of wrapping round to a negative time.
TEST(Records, keepsPracticeTimeAtTheIntLimitWhenTheStoredValuesStandThere) {
    // Stored values beyond the int range are clamped to int on load. Adding 125 seconds then
    // saturates at the limit instead of wrapping. With no stored total, the total is just the 125
    // added. A day read as INT_MIN plus 125 gives INT_MIN + 125.
    constexpr int kMax = std::numeric_limits<int>::max();
    const int day = 20428;
    const struct {
        const char* what;
        std::optional<PrefValue> sec;
        QString days;
        int secAfter;
        int dayAfter;
    } cases[] = {
        {"total at the limit", qint64(kMax), "", kMax, 125},
        {"total beyond the int range", qint64(1) << 40, "", kMax, 125},
        {"total just below the limit", qint64(kMax - 100), "", kMax, 125},
        {"day of 2^64 - 1 seconds", std::nullopt, QString(R"({"%1":18446744073709551615})").arg(day), 125,
         kMax},
        {"day as a huge double", std::nullopt, QString(R"({"%1":1e300})").arg(day), 125, kMax},
        {"day far below the range", std::nullopt, QString(R"({"%1":-1e300})").arg(day), 125,
         std::numeric_limits<int>::min() + 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPreferencesStore store;
        if (c.sec)
            store.setValue("practice:sec", *c.sec);
        if (!c.days.isEmpty())
            store.setValue("practice:days", c.days);
        AppSettings settings;
        settings.load(store);
        settings.addPracticeTime(125,
                                 QDateTime(QDate(1970, 1, 1).addDays(day), QTime(12, 0)).toMSecsSinceEpoch());
        EXPECT_EQ(settings.practiceSec(), c.secAfter);
        EXPECT_EQ(settings.practiceDays(), (std::vector<std::pair<int, int>>{{day, c.dayAfter}}));
        EXPECT_EQ(store.value("practice:sec"), PrefValue(qint64(c.secAfter)));
        EXPECT_EQ(storedText(store, "practice:days"), QString(R"({"%1":%2})").arg(day).arg(c.dayAfter));
    }
}

// Each out-of-range number is clamped to its field's type. 2^64 - 1 becomes INT_MAX for points and
// INT64_MAX for time, -1e300 becomes INT_MIN, and 1e300 becomes INT_MAX.
TEST(Records, readsAStoredIntegerBeyondTheInt64RangeAsTheNearestInt) {
    MemoryPreferencesStore store;
    store.setValue("hist:s",
                   QString(R"([{"o":18446744073709551615,"r":-1e300,"t":18446744073709551615,"ps":1e300}])"));
    AppSettings settings;
    settings.load(store);
    ASSERT_EQ(settings.history("s").size(), 1);
    const ResultRecord record = settings.history("s")[0]; // history() answers a copy
    EXPECT_EQ(record.points, std::numeric_limits<int>::max());
    EXPECT_EQ(record.percent, std::numeric_limits<int>::min());
    EXPECT_EQ(record.time, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(record.practiceSec, std::numeric_limits<int>::max());
}

TEST(Records, readsPracticeDaysUntilTheFirstValueThatIsNotANumber) {
    MemoryPreferencesStore store;
    // 40.7 is truncated to 40. The string value "no" ends the read, so day 6 is never reached.
    store.setValue("practice:days", QString(R"({"3":30,"x":1,"4":40.7,"5":"no","6":60})"));
    AppSettings settings;
    settings.load(store);
    EXPECT_EQ(settings.practiceDays(), (std::vector<std::pair<int, int>>{{3, 30}, {4, 40}}));
}

// Two keys of one day ("20428" and "020428", or "+20429") are one entry holding both counts, so
// the day's new seconds are in the text written back. Their sum, as any practice time, stops at the
// int limit.
TEST(Records, readsTwoKeysOfOneDayAsOneDay) {
    const struct {
        const char* what;
        QString stored;
        std::vector<std::pair<int, int>> read;
        QString written; // after 1800 s more on day 20428
    } cases[] = {
        {"small",
         R"({"20428":100,"020428":50,"+20429":7,"20429":3})",
         {{20428, 150}, {20429, 10}},
         R"({"20428":1950,"20429":10})"},
        {"near the limit",
         R"({"20428":2147483600,"020428":100})",
         {{20428, 2147483647}},
         R"({"20428":2147483647})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPreferencesStore store;
        store.setValue("practice:days", c.stored);
        AppSettings settings;
        settings.load(store);
        EXPECT_EQ(settings.practiceDays(), c.read);
        settings.addPracticeTime(
            1800, QDateTime(QDate(1970, 1, 1).addDays(20428), QTime(12, 0)).toMSecsSinceEpoch());
        EXPECT_EQ(storedText(store, "practice:days"), c.written);
    }
}

// Past 400 days the smallest keys go, whatever order the days were added or stored in; when the
// new day is the smallest, it is the one that goes.
TEST(Records, trimsPracticeDaysPast400ByTheSmallestKey) {
    // Noon of the given day, so the local day key is that day whatever the time zone offset.
    const auto noonOf = [](int day) {
        return QDateTime(QDate(1970, 1, 1).addDays(day), QTime(12, 0)).toMSecsSinceEpoch();
    };
    // Builds a "practice:days" object of 400 days with 60 seconds each, starting at from and
    // moving by step. For example, (1000, -1) gives days 1000 down to 601.
    const auto daysText = [](int from, int step) {
        QString text = "{";
        for (int i = 0; i < 400; ++i)
            text += QString(R"(%1"%2":60)").arg(i ? "," : "").arg(from + i * step);
        return text + "}";
    };
    // In the last case the stored days run from 1800 down to 1002 in even steps. The odd day 1401
    // is new, so the smallest stored day, 1002, goes. In the third case day 5 is below 601..1000,
    // so day 5 itself is dropped.
    const struct {
        const char* what;
        QString stored;
        int newDay;
        int dropped;
    } cases[] = {
        {"stored newest first", daysText(1000, -1), 2000, 601},
        {"stored oldest first", daysText(601, 1), 2000, 601},
        {"a new day before them all", daysText(1000, -1), 5, 5},
        {"stored every other day, newest first, a new day among them", daysText(1800, -2), 1401, 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPreferencesStore store;
        store.setValue("practice:days", c.stored);
        AppSettings settings;
        settings.load(store);
        ASSERT_EQ(settings.practiceDays().size(), 400u);
        settings.addPracticeTime(30, noonOf(c.newDay));
        ASSERT_EQ(settings.practiceDays().size(), 400u);
        int smallest = std::numeric_limits<int>::max();
        bool droppedHeld = false;
        for (const auto& [day, sec] : settings.practiceDays()) {
            smallest = std::min(smallest, day);
            droppedHeld = droppedHeld || day == c.dropped;
        }
        EXPECT_FALSE(droppedHeld);
        EXPECT_GT(smallest, c.dropped);
        // The store has no "practice:sec", so the total is only the 30 seconds just added. The
        // stored days do not feed it.
        EXPECT_EQ(settings.practiceSec(), 30);
        EXPECT_FALSE(storedText(store, "practice:days").contains(QString("\"%1\"").arg(c.dropped)));
    }
}

// The octave badge is true only when "l" is the number 1.
TEST(Records, readsTheOctaveBadgeOnlyFromTheNumberOne) {
    // The number 1 in either spelling counts, and every other number, boolean or string does not.
    const struct {
        const char* l;
        bool badge;
    } cases[] = {
        {"1", true},    {"1.0", true}, {"0", false},    {"2", false},
        {"0.5", false}, {"-1", false}, {"true", false}, {R"("1")", false},
    };
    for (const auto& c : cases) {
        MemoryPreferencesStore store;
        store.setValue("hist:s", QString(R"([{"o":50,"r":60,"t":7,"l":%1}])").arg(c.l));
        AppSettings settings;
        settings.load(store);
        ASSERT_EQ(settings.history("s").size(), 1) << c.l;
        EXPECT_EQ(settings.history("s")[0].octaveBadge, c.badge) << c.l;
    }
}

// A best is exactly three pieces, the first two integers; the third is the level's name as stored.
TEST(Records, readsABestOnlyFromThreePieces) {
    // The text must split on ';' into exactly three pieces with two parsable integers. An empty
    // level is allowed. A trailing semicolon makes a fourth, empty piece and is rejected.
    const struct {
        const char* text;
        std::optional<BestResult> best;
    } cases[] = {
        {"80;75;Средне", BestResult{80, 75, "Средне"}},
        {"80;75;", BestResult{80, 75, ""}},
        {"80;75", std::nullopt},
        {"80;75;Сред;не", std::nullopt},
        {"80;75;Средне;", std::nullopt},
        {"x;75;Средне", std::nullopt},
        {"80;;Средне", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryPreferencesStore store;
        store.setValue("best:s", QString(c.text));
        AppSettings settings;
        settings.load(store);
        EXPECT_EQ(settings.best("s"), c.best) << c.text;
    }
}

// Song "a" has runs at 0, 200, ..., 800 s and song "b" at 100, 300, ..., 900 s. Merged across
// songs in time order, they leave nine 100 s gaps. allRecordsById() lists them in time order, so
// its second entry is b's first run.
TEST(Records, estimatesLegacyPracticeTimeOnceFromAllHistories) {
    MemoryPreferencesStore store;
    for (const char* song : {"a", "b"}) {
        QString list = "[";
        for (int i = 0; i < 5; ++i) {
            const qint64 t =
                (std::string(song) == "a" ? 0 : 1000) + i * 2000; // runs 200 s apart, interleaved
            list += QString(R"(%1{"o":1,"r":1,"t":%2})").arg(i ? "," : "").arg(t * 100);
        }
        store.setValue(QString("hist:") + song, list + "]");
    }
    AppSettings settings;
    settings.load(store);
    ASSERT_EQ(settings.allRecordsById().size(), 10);
    EXPECT_EQ(settings.allRecordsById()[1].first, "b");
    settings.ensureLegacyEstimate();
    // 60 + 9 x 100 s = 960, rounded down to 900.
    EXPECT_EQ(settings.legacyPracticeSec(), 900);
    EXPECT_EQ(store.value("practice:legacyDone"), PrefValue(true));

    // Once "practice:legacyDone" is set, ensureLegacyEstimate keeps the stored legacy seconds and
    // does not estimate again.
    store.setValue("practice:legacySec", qint64(5));
    AppSettings again;
    again.load(store);
    again.ensureLegacyEstimate();
    EXPECT_EQ(again.legacyPracticeSec(), 5);
}

} // namespace
} // namespace kiv
