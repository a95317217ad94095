#pragma once

#include "core/scoring/difficulty.h"
#include "core/scoring/harmonyscorer.h"

#include <QString>

#include <optional>
#include <vector>

namespace kiv {

// The practice engine's state at the end of a run, as the result step reads it: what the engine
// hands over once the run has ended (`PracticeController::finishedRun`).
struct FinishedRun {
    std::optional<ScoreResult> result;
    bool micWasSilent = false;
    bool isFullRun = false;
    bool countsAsLessonRun = false;
    double practiceSec = 0;
    std::optional<HarmonyReport> harmonyReport;
    std::optional<QString> voicePath; // the take's WAV file
    std::optional<double> markerA;    // run seconds
    std::optional<double> markerB;
    std::optional<QString> backingPath;   // the file the backing player plays
    std::optional<QString> backingSource; // the backing file as chosen
    double runStartSec = 0;
    double speed = 1;
    int transpose = 0;
    double backingVolume = 0.8;
    double noteOffsetSec = 0;
    double latencySec = 0;
    std::vector<PitchSample> samples;
};

} // namespace kiv
