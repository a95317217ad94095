/*
 * Lets the user pick where the voice is heard from (the phone microphone, the system's choice, or
 * one listed device) and test that input live. The constructor builds the widgets and queues the
 * device listing; a pick is written to the settings at once and restarts a running test. Test
 * starts, stops and restarts pass through one chain of queued operations, so they never overlap. A
 * running test feeds each audio chunk to the framer and each frame to a peak and pitch reading,
 * while a repeating watchdog marks the input silent when chunks stop. Every asynchronous step
 * checks that the screen still exists and is shown before it touches state, and rebuild pushes the
 * whole state into the widgets.
 */
#include "micsettingsscreen.h"

#include "core/audio/micinput.h"
#include "core/base/usererror.h"
#include "core/music/notenames.h"
#include "core/ui/accessiblerole.h"
#include "core/ui/navigator.h"
#include "core/ui/practiceicons.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace kiv {

namespace {

using namespace std::chrono_literals;

// Also used for the missing-device, silence and error texts.
const QColor kWarning = MeaningColors::amber;

// The test's rules: a frame whose peak is at most 2 (of 32768) is digital silence; more than 20
// such frames in a row (about a second) make the input silent, and so do 2 s without any chunk,
// looked at every 500 ms. The meter spans -60 to 0 dBFS; a silent frame reads -90 dBFS.
constexpr int kQuietPeak = 2;
constexpr int kQuietFramesToWarn = 20;
constexpr auto kWatchdogInterval = 500ms;
constexpr std::int64_t kNoAudioUs = 2'000'000;
constexpr double kFloorDbfs = -60;
constexpr double kSilenceDbfs = -90;

// Values of the choice group; a device's value is "dev:" and its label, which onPick cuts off
// again.
const QString kBuiltin = QStringLiteral("builtin");
const QString kAuto = QStringLiteral("auto");
const QString kDevicePrefix = QStringLiteral("dev:");

// An already finished task, returned by a queued action when the screen is gone, so the chain
// still has something to await.
QCoro::Task<void> nothing() {
    co_return;
}

// Stops the recorder, ignoring a failure, then releases it. Holds the recorder until it is done.
QCoro::Task<void> stopAndRelease(std::shared_ptr<MicRecorder> recorder) {
    try {
        // Stop and dispose fail separately: a stop that throws still lets the recorder be
        // disposed.
        QCoro::Task<void> stopping = recorder->stop();
        co_await stopping;
    } catch (...) {
    }
    try {
        QCoro::Task<void> disposing = recorder->dispose();
        co_await disposing;
    } catch (...) {
    }
}

// Only stops: the screen keeps its recorder for later tests, so it is not disposed here.
QCoro::Task<void> stopIgnoringFailure(std::shared_ptr<MicRecorder> recorder) {
    try {
        QCoro::Task<void> stopping = recorder->stop();
        co_await stopping;
    } catch (...) {
    }
}

// The tail of the chain of queued operations waits for `previous`, runs `action` (its failure
// swallowed) and completes `mine`.
QCoro::Task<void> runAfter(std::shared_ptr<detail::Completion<bool>> previous,
                           std::function<QCoro::Task<void>()> action,
                           std::shared_ptr<detail::Completion<bool>> mine) {
    // previous completes only after its own action, so the actions run one at a time in the order
    // they were queued.
    QCoro::Task<bool> waited = detail::awaitCompletion(std::move(previous));
    co_await waited;
    try {
        QCoro::Task<void> running = action();
        co_await running;
    } catch (...) {
    }
    // Reached after a failing action too, so one failure never stalls every later operation.
    mine->complete(true);
}

// A radio entry: a title with an optional subtitle under it.
QRadioButton* addChoice(QVBoxLayout* into, const QString& title, const QString& subtitle, bool dimSubtitle) {
    // The caller connects the click; whether the radio shows checked is set only by rebuild, from
    // the settings.
    auto* radio = new QRadioButton;
    // Not exclusive by itself, so that the choice can show none (a device that is gone); a reader
    // would then take it for a check box, though it is one choice of several.
    setAccessibleRole(radio, QAccessible::RadioButton);
    radio->setText(title);
    radio->setAutoExclusive(false);
    radio->setFont(pixelFont(15, QFont::Medium));
    radio->setCursor(Qt::PointingHandCursor);
    into->addWidget(radio);
    // An empty subtitle adds no label.
    if (!subtitle.isEmpty()) {
        QLabel* below =
            textLabel(subtitle, dimSubtitle ? 12 : 13, QFont::Normal, white(dimSubtitle ? 0.38 : 0.60));
        below->setContentsMargins(28, 0, 0, 6);
        into->addWidget(below);
    }
    return radio;
}

} // namespace

// The test's level: a rounded bar filled to the level, green, or in the warning colour while the
// input is silent.
class MicLevelBar : public QWidget {
public:
    MicLevelBar() { setFixedHeight(14); }

    // level runs from 0 to 1, as onFrame clamps it; update schedules the repaint.
    void show(double level, const QColor& color) {
        m_level = level;
        m_color = color;
        update();
    }
    const QColor& color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = QRectF(rect());
        const double radius = track.height() / 2;
        painter.setBrush(white(0.10));
        painter.drawRoundedRect(track, radius, radius);
        if (m_level <= 0)
            return;
        painter.setBrush(m_color);
        // The fill spans the level's share of the width: level 0.5 on a 300 px bar fills 150 px,
        // with the same rounded ends.
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * m_level, track.height()),
                                radius, radius);
    }

private:
    double m_level = 0;
    QColor m_color = MeaningColors::green;
};

MicSettingsScreen::MicSettingsScreen(MicSettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)), m_recorder(m_environment.makeRecorder()) {
    // The chain's tail starts completed, so the first queued operation runs without waiting.
    m_serialTail = std::make_shared<detail::Completion<bool>>();
    m_serialTail->complete(true);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    auto* back = new RoundIconButton(practiceIcon(PracticeGlyph::back), QStringLiteral("Назад"), 40);
    // Pops only while this screen is on top, so a second tap while leaving does not pop the screen
    // below.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
            navigator->pop();
    });
    bar->addWidget(back);
    QLabel* title = textLabel(QStringLiteral("Микрофон"), 20, QFont::Bold, white(0.95));
    title->setWordWrap(false);
    bar->addWidget(title, 1);
    auto* refresh =
        new RoundIconButton(practiceIcon(PracticeGlyph::refresh), QStringLiteral("Обновить список"), 40);
    connect(refresh, &QAbstractButton::clicked, this, [this] { refreshDevices(); });
    bar->addWidget(refresh);
    page->addLayout(bar);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(8);
    scroll->setWidget(body);
    page->addWidget(scroll, 1);

    column->addWidget(
        textLabel(QStringLiteral("Откуда приложение слушает голос. Звук при этом идёт туда же, куда и "
                                 "раньше: можно петь в наушниках, а слушать тебя будет микрофон "
                                 "телефона."),
                  14, QFont::Normal, white(0.70)));
    m_builtin = addChoice(column, QStringLiteral("Микрофон телефона"),
                          QStringLiteral("Рекомендуется. Работает с любыми наушниками."), false);
    m_auto = addChoice(
        column, QStringLiteral("Как решит система"),
        QStringLiteral("Берёт подключённую гарнитуру. С наушниками без микрофона приложение может не "
                       "услышать голос."),
        false);
    // Clicks only record the pick; the checked states follow from the settings in rebuild.
    connect(m_builtin, &QAbstractButton::clicked, this, [this] { onPick(kBuiltin); });
    connect(m_auto, &QAbstractButton::clicked, this, [this] { onPick(kAuto); });

    m_progress = new QProgressBar;
    // A range of 0 to 0 makes the bar an endless busy indicator, shown while the list loads.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);

    m_deviceBox = new QWidget;
    m_deviceList = new QVBoxLayout(m_deviceBox);
    m_deviceList->setContentsMargins(0, 8, 0, 0);
    m_deviceList->setSpacing(8);
    column->addWidget(m_deviceBox);
    // Shown by rebuild when the stored device is not among the listed ones.
    m_missingWarning =
        textLabel(QStringLiteral("Выбранное устройство сейчас не подключено — пока его нет, голос "
                                 "слушает микрофон телефона."),
                  13, QFont::Medium, kWarning);
    column->addWidget(m_missingWarning);
    column->addWidget(
        textLabel(QStringLiteral("Обычных Bluetooth-гарнитур в списке нет намеренно: их микрофон "
                                 "передаёт звук с качеством телефонного звонка, и высоту голоса по "
                                 "такому сигналу не определить. Гарнитуры Bluetooth LE Audio появятся "
                                 "в списке, если телефон их поддерживает."),
                  12, QFont::Normal, white(0.54)));
    // Empty until a listing or a test start fails; rebuild shows it only with an error set.
    m_errorLabel = textLabel(QString(), 13, QFont::Medium, kWarning);
    column->addWidget(m_errorLabel);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 30); border: none;"));
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(8);

    column->addWidget(textLabel(QStringLiteral("Проверка"), 17, QFont::Bold, white(0.95)));
    column->addWidget(
        textLabel(QStringLiteral("Нажми «Проверить» и спой любую ноту: полоска должна подпрыгнуть, а "
                                 "справа от неё появиться название ноты."),
                  14, QFont::Normal, white(0.70)));
    auto* meter = new QHBoxLayout;
    meter->setSpacing(16);
    m_levelBar = new MicLevelBar;
    meter->addWidget(m_levelBar, 1);
    // Shows m_noteName, which stopTest resets to a dash.
    m_noteLabel = textLabel(m_noteName, 28, QFont::Bold, white(0.95));
    m_noteLabel->setWordWrap(false);
    m_noteLabel->setMinimumWidth(72);
    m_noteLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    meter->addWidget(m_noteLabel);
    column->addLayout(meter);
    m_silenceWarning = textLabel(QStringLiteral("С этого входа приходит тишина — голос он не слышит. Выбери "
                                                "«Микрофон телефона» или другое устройство."),
                                 13, QFont::Medium, kWarning);
    column->addWidget(m_silenceWarning);
    auto* test = new ThemedButton(QStringLiteral("Проверить"), ButtonLook::filled);
    m_testButton = test;
    connect(test, &QPushButton::clicked, this, [this] { pressTest(); });
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(test);
    testRow->addStretch(1);
    column->addLayout(testRow);
    column->addStretch(1);

    // Sets every widget from the settings and the initial state before any listing.
    rebuild();
    // The list is read once the screen stands on its navigator, which happens right after it is
    // made: every step of the listing checks that the screen is still shown there.
    QMetaObject::invokeMethod(
        this, [this] { refreshDevices(); }, Qt::QueuedConnection);
}

MicSettingsScreen::~MicSettingsScreen() {
    // Set first, so a coroutine that resumes after this finds stillShown false; the watchdog and
    // the subscription, whose callbacks hold this, are dropped before the object goes.
    m_disposed = true;
    m_watchdog.reset();
    m_subscription.cancel();
    m_stream.reset();
    // Started without waiting; the task holds the recorder until it is released.
    stopAndRelease(m_recorder);
}

AppSettings& MicSettingsScreen::settings() const {
    // The settings passed in the environment, or the application's instance without them.
    return m_environment.settings ? *m_environment.settings : AppSettings::instance();
}

bool MicSettingsScreen::stillShown() const {
    return !m_disposed && Navigator::stillShown(this);
}

QString MicSettingsScreen::groupValue() const {
    // The group value the settings select; device mode gives "dev:" and the stored label, or
    // "dev:" alone without one.
    switch (settings().micMode()) {
    case MicMode::builtin:
        return kBuiltin;
    case MicMode::automatic:
        return kAuto;
    case MicMode::device:
        break;
    }
    return kDevicePrefix + settings().micLabel().value_or(QString());
}

QStringList MicSettingsScreen::choiceValues() const {
    // Builtin and automatic first, then the device values in list order.
    QStringList values{kBuiltin, kAuto};
    for (const auto& [value, radio] : m_deviceChoices)
        values << value;
    return values;
}

bool MicSettingsScreen::missingDeviceWarningShown() const {
    return !m_missingWarning->isHidden();
}

bool MicSettingsScreen::silenceWarningShown() const {
    return !m_silenceWarning->isHidden();
}

QColor MicSettingsScreen::levelColor() const {
    return m_levelBar->color();
}

QCoro::Task<void> MicSettingsScreen::refreshDevices() {
    // The QPointer tells whether the screen still exists after each await; the recorder copy stays
    // alive for the listing even if the screen goes.
    QPointer<MicSettingsScreen> self(this);
    const std::shared_ptr<MicRecorder> recorder = m_recorder;
    // While loading, the progress bar shows and the device box hides.
    m_loading = true;
    m_error.reset();
    rebuild();
    try {
        QCoro::Task<std::vector<MicDevice>> listing = recorder->listInputDevices();
        std::vector<MicDevice> devices = co_await listing;
        // Gone or no longer shown: the result is dropped and no member is touched.
        if (!self || !self->stillShown())
            co_return;
        m_devices = std::move(devices);
        m_loading = false;
    } catch (...) {
        const QString reason = errorText(std::current_exception());
        if (!self || !self->stillShown())
            co_return;
        // The old devices are cleared so no choice from a stale list stays.
        m_devices.clear();
        m_loading = false;
        m_error = QStringLiteral(
                      "Не удалось получить список устройств — обнови его кнопкой вверху справа. Ошибка: ") +
                  reason;
    }
    // Both outcomes rebuild the device radios, an empty list giving none.
    buildDeviceChoices();
    rebuild();
}

void MicSettingsScreen::onPick(const QString& value) {
    // A value matching none of the three forms does nothing.
    if (value == kBuiltin) {
        choose(MicMode::builtin, std::nullopt);
    } else if (value == kAuto) {
        choose(MicMode::automatic, std::nullopt);
    } else if (value.startsWith(kDevicePrefix)) {
        choose(MicMode::device, value.mid(kDevicePrefix.size()));
    }
}

QCoro::Task<void> MicSettingsScreen::choose(MicMode mode, std::optional<QString> label) {
    QPointer<MicSettingsScreen> self(this);
    // The pick is stored and shown at once, before the restart waits its turn in the chain.
    settings().setMic(mode, label);
    rebuild();
    // The new choice is heard at once: a running test starts again on it.
    std::function<QCoro::Task<void>()> restart = [self]() -> QCoro::Task<void> {
        if (!self)
            return nothing();
        return self->restartTest();
    };
    QCoro::Task<void> queued = serial(std::move(restart));
    co_await queued;
    // The restart may end after the screen has left, so it is rebuilt only while still shown.
    if (self && self->stillShown())
        self->rebuild();
}

QCoro::Task<void> MicSettingsScreen::serial(std::function<QCoro::Task<void>()> action) {
    auto mine = std::make_shared<detail::Completion<bool>>();
    // Swapping the tail first makes the next call wait for this operation, whose completion is set
    // only when its action ends.
    std::shared_ptr<detail::Completion<bool>> previous = std::exchange(m_serialTail, mine);
    // The link runs on its own; the caller may wait for this one operation.
    runAfter(std::move(previous), std::move(action), mine);
    QCoro::Task<bool> done = detail::awaitCompletion(mine);
    co_await done;
}

void MicSettingsScreen::pressTest() {
    // Presses while a start is pending are ignored; the button is also disabled then.
    if (m_starting)
        return;
    QPointer<MicSettingsScreen> self(this);
    // The choice follows m_testing at press time: a second press before a queued start runs queues
    // another start, which the guard in startTest drops.
    if (m_testing) {
        serial([self]() -> QCoro::Task<void> {
            if (!self)
                return nothing();
            return self->stopTest();
        });
    } else {
        serial([self]() -> QCoro::Task<void> {
            if (!self)
                return nothing();
            return self->startTest();
        });
    }
}

QCoro::Task<void> MicSettingsScreen::restartTest() {
    // Only a running test is restarted; with none, a pick just changes the setting.
    if (!stillShown() || !m_testing)
        co_return;
    QPointer<MicSettingsScreen> self(this);
    QCoro::Task<void> stopping = stopTest();
    co_await stopping;
    if (!self)
        co_return;
    QCoro::Task<void> starting = startTest();
    co_await starting;
}

QCoro::Task<void> MicSettingsScreen::startTest() {
    // A duplicate start queued earlier ends here.
    if (!stillShown() || m_starting || m_testing)
        co_return;
    QPointer<MicSettingsScreen> self(this);
    // The flow holds the recorder: a screen closed meanwhile still gets its microphone stopped.
    const std::shared_ptr<MicRecorder> recorder = m_recorder;
    const std::shared_ptr<ClockSource> clock = m_environment.clock;
    m_starting = true;
    rebuild();
    try {
        // Any watchdog and subscription of an earlier stream go before the permission is asked.
        m_watchdog.reset();
        cancelListening();
        QCoro::Task<bool> asking = recorder->hasPermission();
        const bool granted = co_await asking;
        if (!self || !self->stillShown())
            co_return;
        // Without permission an error text is set and m_testing stays false.
        if (!granted) {
            m_error = QStringLiteral("Нет доступа к микрофону — разреши его в настройках телефона.");
        } else {
            QCoro::Task<MicConfig> configuring = MicInput::config(recorder, settings());
            const MicConfig config = co_await configuring;
            if (!self || !self->stillShown())
                co_return;
            QCoro::Task<std::shared_ptr<MicStream>> opening = recorder->startStream(config);
            std::shared_ptr<MicStream> stream = co_await opening;
            // Closed while the stream opened: the stream is stopped again and no member is set.
            if (!self || !self->stillShown()) {
                QCoro::Task<void> stopping = stopIgnoringFailure(recorder);
                co_await stopping;
                co_return;
            }
            // A fresh framer and counters, so nothing of an earlier test counts toward silence.
            m_framer.clear();
            m_quietFrames = 0;
            // Counting from now gives the new stream 2 s to deliver its first chunk before the
            // watchdog marks it silent.
            m_lastAudioAtUs = clock->nowUs();
            m_silent = false;
            m_stream = stream;
            // Both callbacks hold this; the watchdog reset and cancelListening in stopTest and in
            // the destructor drop them.
            m_subscription = stream->listen([this](const QByteArray& chunk) { onAudio(chunk); });
            m_watchdog = clock->startTimer(kWatchdogInterval, TimerMode::repeating, [this] { onWatchdog(); });
            m_testing = true;
            m_error.reset();
        }
    } catch (...) {
        const QString reason = errorText(std::current_exception());
        if (!self || !self->stillShown())
            co_return;
        m_error = QStringLiteral(
                      "Микрофон не запустился — возможно, им сейчас пользуется другое приложение. Закрой это "
                      "приложение и нажми «Проверить» ещё раз. Ошибка: ") +
                  reason;
    }
    // Reached after success, refusal or failure alike, which enables the button again; a closed
    // screen returns earlier.
    m_starting = false;
    rebuild();
}

QCoro::Task<void> MicSettingsScreen::stopTest() {
    QPointer<MicSettingsScreen> self(this);
    const std::shared_ptr<MicRecorder> recorder = m_recorder;
    // Listening ends before the stop is awaited, so no frame arrives while the recorder stops.
    m_watchdog.reset();
    cancelListening();
    QCoro::Task<void> stopping = stopIgnoringFailure(recorder);
    co_await stopping;
    if (!self || !self->stillShown())
        co_return;
    // The meter goes back to empty and the note to a dash.
    m_testing = false;
    m_level = 0;
    m_noteName = QStringLiteral("—");
    m_silent = false;
    rebuild();
}

void MicSettingsScreen::cancelListening() {
    m_subscription.cancel();
    m_stream.reset();
}

void MicSettingsScreen::onAudio(const QByteArray& chunk) {
    // Every chunk, even one of digital silence, resets the watchdog's clock; silence inside chunks
    // is caught per frame.
    m_lastAudioAtUs = m_environment.clock->nowUs();
    // The framer calls back for each frame it yields; the second argument is not used here.
    m_framer.add(QByteArrayView(chunk), [this](QByteArrayView frame, int) { onFrame(frame); });
}

void MicSettingsScreen::onFrame(QByteArrayView frame) {
    int peak = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    // Little-endian 16-bit samples: bytes 0x00 0x80 give -32768, a peak of 32768; an odd last byte
    // is skipped.
    for (qsizetype i = 0; i + 1 < frame.size(); i += 2) {
        const auto sample =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    // A peak of 2 counts as quiet and extends the run; a peak of 3 ends it.
    m_quietFrames = peak > kQuietPeak ? 0 : m_quietFrames + 1;
    const YinResult pitch = m_yin.detectPcm16(frame);

    // A peak of 3277 gives about -20 dBFS and a level of (-20 + 60) / 60, about 0.67; a full-scale
    // peak gives 1, and a silent frame at -90 clamps to 0.
    const double dbfs = peak == 0 ? kSilenceDbfs : 20 * std::log10(peak / 32768.0);
    m_level = std::clamp((dbfs - kFloorDbfs) / -kFloorDbfs, 0.0, 1.0);
    // Needs 21 quiet frames in a row; one louder frame clears the warning at once, also one the
    // watchdog set.
    m_silent = m_quietFrames > kQuietFramesToWarn;
    // An unvoiced frame keeps the last note name shown.
    if (liveVoicedMidi(pitch))
        m_noteName = midiName(nearestMidi(pitch.hz));
    if (stillShown())
        rebuild();
}

void MicSettingsScreen::onWatchdog() {
    const std::int64_t now = m_environment.clock->nowUs();
    // No chunk yet, or more than 2,000,000 µs since the last one, marks the input silent; only a
    // frame's reading or a new test clears it again.
    if (!m_lastAudioAtUs || now - *m_lastAudioAtUs > kNoAudioUs)
        m_silent = true;
    if (stillShown())
        rebuild();
}

void MicSettingsScreen::buildDeviceChoices() {
    // Disconnected first so no click of a radio about to be deleted reaches onPick.
    for (auto& [value, radio] : m_deviceChoices)
        radio->disconnect(this);
    // Deletes every widget of the list: the heading, the radios and their subtitles.
    while (QLayoutItem* item = m_deviceList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_deviceChoices.clear();
    const std::vector<MicDevice> choosable = MicInput::selectable(m_devices);
    // No selectable device: no heading either, and rebuild hides the empty box.
    if (choosable.empty())
        return;
    m_deviceList->addWidget(
        textLabel(QStringLiteral("Подключённые устройства"), 14, QFont::DemiBold, white(0.87)));
    for (const MicDevice& device : choosable) {
        const QString value = kDevicePrefix + device.label;
        // The label is shown as the title and again, dimmed, as the subtitle.
        QRadioButton* radio = addChoice(m_deviceList, device.label, device.label, true);
        connect(radio, &QAbstractButton::clicked, this, [this, value] { onPick(value); });
        m_deviceChoices.emplace_back(value, radio);
    }
}

void MicSettingsScreen::rebuild() {
    // Every radio is set from the settings: a stored device that is not listed leaves none
    // checked.
    const QString selected = groupValue();
    m_builtin->setChecked(selected == kBuiltin);
    m_auto->setChecked(selected == kAuto);
    for (auto& [value, radio] : m_deviceChoices)
        radio->setChecked(value == selected);

    m_progress->setVisible(m_loading);
    m_deviceBox->setVisible(!m_loading && !m_deviceChoices.empty());
    bool missing = false;
    // Warned only after loading, in device mode with a stored label that no selectable device
    // carries.
    if (!m_loading && settings().micMode() == MicMode::device && settings().micLabel()) {
        const std::vector<MicDevice> choosable = MicInput::selectable(m_devices);
        missing = std::none_of(choosable.begin(), choosable.end(), [&](const MicDevice& device) {
            return device.label == *settings().micLabel();
        });
    }
    m_missingWarning->setVisible(missing);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));

    m_levelBar->show(m_level, m_silent ? kWarning : MeaningColors::green);
    m_noteLabel->setText(m_noteName);
    // The bar's colour follows m_silent, but the warning text shows only while a test runs.
    m_silenceWarning->setVisible(m_testing && m_silent);
    m_testButton->setText(m_testing ? QStringLiteral("Остановить") : QStringLiteral("Проверить"));
    m_testButton->setIcon(practiceIcon(m_testing ? PracticeGlyph::stop : PracticeGlyph::microphone,
                                       Theme::of(this).colors.onPrimary));
    // Disabled while a start is pending, matching the guard in pressTest.
    m_testButton->setEnabled(!m_starting);
    m_testButton->updateGeometry();
}

} // namespace kiv
