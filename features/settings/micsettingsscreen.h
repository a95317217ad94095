#pragma once

#include "core/audio/micformat.h"
#include "core/audio/micrecorder.h"
#include "core/audio/pcm16framer.h"
#include "core/audio/yindetector.h"
#include "core/base/clocksource.h"
#include "core/settings/appsettings.h"
#include "core/ui/completion.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

namespace kiv {

class MicLevelBar;

// What the microphone screen needs from outside.
struct MicSettingsEnvironment {
    // Makes the screen's own recorder, used for the whole life of the screen.
    std::function<std::shared_ptr<MicRecorder>()> makeRecorder;
    // Where the test's watchdog and its clock of arriving audio come from.
    std::shared_ptr<ClockSource> clock = systemClockSource();
    // The settings that hold the choice; AppSettings::instance() when none.
    AppSettings* settings = nullptr;
};

// Where the system listens for the voice: the default input, the system's choice, or one input
// device, stored at once in the settings; and a test of that choice with a level meter, the name
// of the sung note and a warning when the input delivers only silence. A page of the navigator:
// "still shown" means still on it. Starts, stops and restarts of the test run one after another.
// UI thread only.
class MicSettingsScreen : public QWidget {
    Q_OBJECT

public:
    explicit MicSettingsScreen(MicSettingsEnvironment environment, QWidget* parent = nullptr);
    ~MicSettingsScreen() override;

    // The radio value selected by the settings: "builtin", "auto" or "dev:" and the label.
    QString groupValue() const;
    // Reads the input devices again.
    QCoro::Task<void> refreshDevices();
    // A radio value was chosen.
    void onPick(const QString& value);
    // The test button: stops a running test, else starts one.
    void pressTest();

    // The state, for the screen's tests.
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    bool testing() const { return m_testing; }
    bool starting() const { return m_starting; }
    double level() const { return m_level; }
    const QString& noteName() const { return m_noteName; }
    bool silent() const { return m_silent; }
    const std::vector<MicDevice>& devices() const { return m_devices; }
    // The values of the radio entries shown, in order.
    QStringList choiceValues() const;
    bool missingDeviceWarningShown() const;
    bool silenceWarningShown() const;
    QColor levelColor() const;
    QAbstractButton* testButton() const { return m_testButton; }

private:
    QCoro::Task<void> choose(MicMode mode, std::optional<QString> label);
    QCoro::Task<void> serial(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> startTest();
    QCoro::Task<void> stopTest();
    QCoro::Task<void> restartTest();
    void onAudio(const QByteArray& chunk);
    void onFrame(QByteArrayView frame);
    void onWatchdog();
    void cancelListening();

    bool stillShown() const;
    AppSettings& settings() const;
    void buildDeviceChoices();
    void rebuild();

    MicSettingsEnvironment m_environment;
    std::shared_ptr<MicRecorder> m_recorder;
    YinDetector m_yin{micformat::kFrameSamples, micformat::kSampleRate};
    PlayerSubscription m_subscription;
    std::shared_ptr<MicStream> m_stream;
    Pcm16Framer m_framer{micformat::kFrameBytes};
    std::vector<MicDevice> m_devices;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_testing = false;
    bool m_starting = false;
    std::shared_ptr<detail::Completion<bool>> m_serialTail;
    double m_level = 0;
    QString m_noteName = QStringLiteral("—");
    std::optional<std::int64_t> m_lastAudioAtUs;
    std::unique_ptr<ClockTimer> m_watchdog;
    bool m_silent = false;
    int m_quietFrames = 0;
    bool m_disposed = false;

    QRadioButton* m_builtin = nullptr;
    QRadioButton* m_auto = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_deviceBox = nullptr;
    QVBoxLayout* m_deviceList = nullptr;
    std::vector<std::pair<QString, QRadioButton*>> m_deviceChoices;
    QLabel* m_missingWarning = nullptr;
    QLabel* m_errorLabel = nullptr;
    MicLevelBar* m_levelBar = nullptr;
    QLabel* m_noteLabel = nullptr;
    QLabel* m_silenceWarning = nullptr;
    QAbstractButton* m_testButton = nullptr;
};

} // namespace kiv
