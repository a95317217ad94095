#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

// Debian's `ffmpeg` program as the yardstick of the media, export and stretch benchmarks. Its
// time is the one it measures itself with -benchmark ("rtime", the transcode's wall time), which
// leaves out its start-up of some tenths of a second: no work on the file. The two sides run in
// alternating pairs in one run, so that both meet the same load, and the ratio reported is the
// median of the pairs' ratios.
namespace kiv::bench {

// Runs `ffmpeg -benchmark -y <arguments>` and answers its own transcode time in seconds, or a
// negative value when it failed.
inline double ffmpegSeconds(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-nostats", "-nostdin", "-benchmark", "-y"} + arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    const QString log = QString::fromUtf8(process.readAllStandardError());
    static const QRegularExpression rtime(QStringLiteral("rtime=([0-9.]+)s"));
    const QRegularExpressionMatch match = rtime.match(log);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Wall seconds of `work`.
template <typename Work> double secondsOf(Work&& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The pairs of one benchmark: each iteration adds ffmpeg's seconds and ours, measured one after
// the other. report() sets the counters: the medians of both and of the ratios, ffmpeg's time
// over ours ("vs_ffmpeg", 1 or more: at least as fast as the program).
class Pairs {
public:
    void add(double ffmpeg, double ours) {
        m_ffmpeg.push_back(ffmpeg);
        m_ours.push_back(ours);
        m_ratios.push_back(ffmpeg / ours);
    }
    void report(benchmark::State& state, const char* counter = "vs_ffmpeg") const {
        state.counters["ffmpeg_s"] = median(m_ffmpeg);
        state.counters["ours_s"] = median(m_ours);
        state.counters[counter] = median(m_ratios);
    }

private:
    std::vector<double> m_ffmpeg, m_ours, m_ratios;
};

} // namespace kiv::bench
