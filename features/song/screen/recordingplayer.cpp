/*
 * Builds the take player widget and drives one voice player and, on demand, one backing player
 * through coroutines. The constructor lays out the controls and starts setUp without waiting;
 * player events, clicks and drags only write the widget's fields and then call rebuild, the one
 * place that pushes that state into the controls. Most coroutines hold a QPointer to the widget
 * and a copy of the player's shared_ptr, and check the pointer after each await, because the
 * widget may be destroyed while a player operation is pending. A reload under way is kept in
 * m_rewinding so that play, seek and completion share it instead of starting another. The backing
 * is created when the overlay is first switched on, and it is seeked to backingPosMs of the voice
 * position before it plays.
 */
#include "recordingplayer.h"

#include "core/base/numbers.h"
#include "core/settings/appsettings.h"
#include "core/ui/practiceicons.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "features/song/screen/seekslider.h"
#include "features/song/screen/shiftrow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// The singer's shift of the voice goes up to an hour either way.
constexpr int kMaxLaterMs = 3'600'000;
// The backing volume without an overlay to take it from.
constexpr double kDefaultBackingVolume = 0.8;

// Operations started without waiting: the players' failures are ignored.
QCoro::Task<void> quietly(QCoro::Task<void> operation) {
    // The operation is awaited inside the try, so its exception ends here and the returned task
    // itself never throws.
    try {
        co_await operation;
    } catch (...) {
    }
}

// A null player returns at once, so callers may pass m_backing before it exists; the by-value
// shared_ptr keeps the player alive through the await even if the widget lets go of it.
QCoro::Task<void> pauseQuietly(std::shared_ptr<AudioPlayer> player) {
    if (!player)
        co_return;
    try {
        QCoro::Task<void> pausing = player->pause();
        co_await pausing;
    } catch (...) {
    }
}

// The destructor passes its members here: the copy in the coroutine frame keeps each player alive
// until its dispose finishes, after the widget is gone.
QCoro::Task<void> disposeQuietly(std::shared_ptr<AudioPlayer> player) {
    if (!player)
        co_return;
    try {
        QCoro::Task<void> disposing = player->dispose();
        co_await disposing;
    } catch (...) {
    }
}

// The filled round play button.
class PlayButton : public QToolButton {
public:
    PlayButton() {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(48, 48);
        setIconSize(QSize(26, 26));
    }

protected:
    // Disabled, the disc is 12 % white; enabled, it is the primary colour with an onPrimary
    // overlay of 8 % on hover and 12 % when pressed. The half-pixel inset keeps the antialiased
    // edge inside the 48 px square; the 26 px icon is centred at (48 - 26) / 2 = 11.
    void paintEvent(QPaintEvent*) override {
        const ColorScheme colors = Theme::of(this).colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? colors.primary : white(0.12));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (isEnabled() && (isDown() || underMouse())) {
            QColor state = colors.onPrimary;
            state.setAlphaF(isDown() ? 0.12f : 0.08f);
            painter.setBrush(state);
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        const QSize size = iconSize();
        icon().paint(&painter, QRect((width() - size.width()) / 2, (height() - size.height()) / 2,
                                     size.width(), size.height()));
    }
};

} // namespace

// Example: auto 0.12 s, manual 0.04 s, speed 1.25 gives (0.04 - 0.12) x 1.25 x 1000 = -100 ms of
// the backing file.
int VoiceShift::overlaySyncMs(double autoSec, double manualSec, double speed) {
    return static_cast<int>(roundToInt((manualSec - autoSec) * speed * 1000));
}

RecordingPlayer::RecordingPlayer(std::optional<QString> voicePath, std::optional<BackingOverlay> overlay,
                                 AudioPlayerFactory& players, const AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_voicePath(std::move(voicePath)), m_overlay(std::move(overlay)), m_players(players) {
    // The backing volume starts at the run's level, so the volume row and a backing player created
    // later begin from the same value.
    m_vol = m_overlay ? m_overlay->volume : kDefaultBackingVolume;
    m_autoMs = settings.audioLatencyMs();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Without a voice path only this message is built and setUp never runs, so m_voice stays null
    // and toggle and seekTo return at once; rebuild also returns early because the controls were
    // never made.
    if (!m_voicePath) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new QLabel;
        icon->setPixmap(practiceIcon(PracticeGlyph::microphoneOff, white(0.54)).pixmap(20, 20));
        row->addWidget(icon);
        QLabel* text = textLabel(QStringLiteral("Голос не записался"), 14, QFont::Normal, white(0.54));
        row->addWidget(text, 1);
        column->addLayout(row);
        return;
    }

    auto* transport = new QHBoxLayout;
    transport->setSpacing(12);
    auto* play = new PlayButton;
    m_playButton = play;
    transport->addWidget(play);
    auto* bar = new QVBoxLayout;
    bar->setSpacing(2);
    m_seekBar = new SeekSlider;
    m_seekBar->setAccessibleName(QStringLiteral("Позиция записи"));
    bar->addWidget(m_seekBar);
    auto* times = new QHBoxLayout;
    m_positionLabel = textLabel(QString(), 12, QFont::Normal, white(0.60));
    m_positionLabel->setWordWrap(false);
    m_durationLabel = textLabel(QString(), 12, QFont::Normal, white(0.60));
    m_durationLabel->setWordWrap(false);
    times->addWidget(m_positionLabel);
    times->addStretch(1);
    times->addWidget(m_durationLabel);
    bar->addLayout(times);
    transport->addLayout(bar, 1);
    column->addLayout(transport);

    // Press and move only store the drag value, so rebuild shows the dragged time without seeking;
    // the single seek happens on release, and seekTo clears m_dragMs afterwards.
    connect(play, &QAbstractButton::clicked, this, [this] { toggle(); });
    connect(m_seekBar, &QSlider::sliderPressed, this, [this] {
        m_dragMs = m_seekBar->value();
        rebuild();
    });
    connect(m_seekBar, &QSlider::sliderMoved, this, [this](int value) {
        m_dragMs = value;
        rebuild();
    });
    connect(m_seekBar, &QSlider::sliderReleased, this, [this] { seekTo(m_seekBar->value()); });

    if (m_overlay) {
        m_overlayBox = new QCheckBox(QStringLiteral("Наложить минус"));
        m_overlayBox->setFont(pixelFont(14, QFont::Medium));
        column->addWidget(m_overlayBox);
        QLabel* subtitle = textLabel(
            QStringLiteral("Слушать голос вместе с минусом. Точнее всего совпадает, если не было перемоток."),
            12, QFont::Normal, white(0.54));
        subtitle->setContentsMargins(26, 0, 0, 0);
        column->addWidget(subtitle);
        connect(m_overlayBox, &QCheckBox::toggled, this, [this](bool on) { toggleOverlay(on); });

        m_overlayControls = new QWidget;
        auto* controls = new QVBoxLayout(m_overlayControls);
        controls->setContentsMargins(0, 4, 0, 0);
        controls->setSpacing(4);
        m_volumeRow = new VolumeRow(QString(), m_vol, [this](double volume) { setBackingVolume(volume); });
        controls->addWidget(m_volumeRow);
        // With a measured latency of at least 1 ms, a zero shift means the automatic correction,
        // so the zero label and reset tooltip say "авто" instead of "как записано".
        const bool automatic = m_autoMs >= 1;
        ShiftRow::Config shift;
        shift.label = QStringLiteral("Дорожка голоса");
        shift.hintName = QStringLiteral("Голос");
        shift.valueMs = m_laterMs;
        shift.onNudge = [this](int step) { nudgeVoice(step); };
        shift.onReset = [this] { setLater(0); };
        shift.zeroLabel = automatic ? QStringLiteral("авто") : QStringLiteral("как записано");
        shift.resetTooltip =
            automatic ? QStringLiteral("Вернуть авто") : QStringLiteral("Вернуть как записано");
        m_shiftRow = new ShiftRow(shift);
        controls->addWidget(m_shiftRow);
        m_shiftCaption =
            new ShiftCaption(voiceShiftCaption(m_autoMs, QStringLiteral("Подгоняй на слух под минус")));
        controls->addWidget(m_shiftCaption);
        column->addWidget(m_overlayControls);
    }

    // rebuild runs first so the times read 0:00 at once; setUp is started without waiting and
    // continues when its load finishes.
    rebuild();
    setUp();
}

RecordingPlayer::~RecordingPlayer() {
    // The listeners capture a raw this, so they are cancelled before anything else to keep them
    // from firing into a destroyed widget.
    m_positionSub.cancel();
    m_durationSub.cancel();
    m_stateSub.cancel();
    // Started without waiting; each task holds its player until it is released.
    disposeQuietly(m_voice);
    disposeQuietly(m_backing);
}

// The listeners are attached before load so that no event of the load is missed. If the load
// fails, the duration stays 0 and rebuild keeps the bar at range 0..1.
QCoro::Task<void> RecordingPlayer::setUp() {
    QPointer<RecordingPlayer> self(this);
    // A back end that cannot be loaded leaves the take without a player: the button does nothing.
    try {
        m_voice = m_players.createPlayer();
    } catch (...) {
        co_return;
    }
    const std::shared_ptr<AudioPlayer> voice = m_voice;
    // Positions arrive in seconds; each one is stored in milliseconds and redrawn.
    m_positionSub = voice->positions().listen([this](double positionSec) {
        m_positionMs = positionSec * 1000;
        rebuild();
    });
    m_durationSub = voice->durations().listen([this](const std::optional<double>& durationSec) {
        if (!durationSec)
            return;
        m_durationMs = *durationSec * 1000;
        rebuild();
    });
    m_stateSub = voice->states().listen([this](const PlayerState& state) { onState(state); });
    try {
        QCoro::Task<std::optional<double>> loading = voice->load(*m_voicePath);
        const std::optional<double> length = co_await loading;
        if (!self)
            co_return;
        m_durationMs = length.value_or(0) * 1000;
        rebuild();
    } catch (...) {
        // A take that does not load leaves a player whose length stays 0.
    }
}

// A completed take counts as not playing even if the state still says playing, so the button
// offers play again; onCompleted is started without waiting.
void RecordingPlayer::onState(const PlayerState& state) {
    m_lastProcessing = state.processingState;
    m_playing = state.playing && state.processingState != ProcessingState::completed;
    if (state.processingState == ProcessingState::completed)
        onCompleted();
    rebuild();
}

// After the take ends: pause the voice, reload it to its start, pause the backing and seek it to
// match voice position 0, so that the next play starts both aligned.
QCoro::Task<void> RecordingPlayer::onCompleted() {
    QPointer<RecordingPlayer> self(this);
    const std::shared_ptr<AudioPlayer> voice = m_voice;
    QCoro::Task<void> pausing = pauseQuietly(voice);
    co_await pausing;
    if (!self)
        co_return;
    QCoro::Task<void> rewinding = rewind();
    co_await rewinding;
    if (!self)
        co_return;
    QCoro::Task<void> pausingBacking = pauseQuietly(m_backing);
    co_await pausingBacking;
    if (!self)
        co_return;
    QCoro::Task<void> aligning = syncBacking(0);
    co_await aligning;
}

// The first caller creates the completion and starts the reload; any caller arriving while it runs
// awaits that same completion.
QCoro::Task<void> RecordingPlayer::rewind() {
    if (!m_rewinding) {
        m_rewinding = std::make_shared<detail::Completion<bool>>();
        reload(m_rewinding);
    }
    // Play and seek wait for a reload under way instead of starting a second one.
    QCoro::Task<bool> waiting = detail::awaitCompletion(m_rewinding);
    co_await waiting;
}

QCoro::Task<void> RecordingPlayer::reload(std::shared_ptr<detail::Completion<bool>> done) {
    QPointer<RecordingPlayer> self(this);
    const std::shared_ptr<AudioPlayer> voice = m_voice;
    try {
        QCoro::Task<std::optional<double>> loading = voice->load(*m_voicePath);
        co_await loading;
    } catch (...) {
    }
    // reload clears m_rewinding only if it still holds this reload's completion, and it completes
    // done even when the widget is gone, so that waiters are released.
    if (self) {
        // Loading puts the take at its start; the player reports no position for it.
        m_positionMs = 0;
        if (m_rewinding == done)
            m_rewinding.reset();
        rebuild();
    }
    done->complete(true);
}

// Both shifts are kept in milliseconds and passed as seconds; without an overlay the speed is 1.
int RecordingPlayer::syncMs() const {
    return VoiceShift::overlaySyncMs(m_autoMs / 1000.0, m_laterMs / 1000.0,
                                     m_overlay ? m_overlay->speed : 1.0);
}

// Example: startSec 12.5, voice at 2000 ms, speed 1.25, syncMs -100 gives 12500 + 2500 - 100 =
// 14900 ms. The result is clamped at 0 so that a negative shift near the start never asks for a
// position before the file begins.
std::int64_t RecordingPlayer::backingPosMs(double voiceMs) const {
    const double startMs = m_overlay ? m_overlay->startSec * 1000 : 0;
    const double speed = m_overlay ? m_overlay->speed : 1.0;
    return std::max<std::int64_t>(0, roundToInt(startMs + voiceMs * speed + syncMs(), INT64_MIN, INT64_MAX));
}

// The backing is seeked to the backing position for voiceMs, in seconds; a failed seek is ignored.
QCoro::Task<void> RecordingPlayer::syncBacking(double voiceMs) {
    if (!m_backing)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_backing;
    const double positionSec = static_cast<double>(backingPosMs(voiceMs)) / 1000.0;
    try {
        QCoro::Task<void> seeking = backing->seek(positionSec);
        co_await seeking;
    } catch (...) {
    }
}

// Only one backing player is made: m_backing is set before the first await, so a second call
// during loading returns at once. Load, speed, pitch and volume are applied in that order.
QCoro::Task<void> RecordingPlayer::ensureBacking() {
    if (m_backing || !m_overlay)
        co_return;
    QPointer<RecordingPlayer> self(this);
    try {
        m_backing = m_players.createPlayer();
    } catch (...) {
        co_return;
    }
    const std::shared_ptr<AudioPlayer> backing = m_backing;
    // The overlay is copied so that every awaited step uses the same values.
    const BackingOverlay overlay = *m_overlay;
    // The first failure ends the set-up; the half-prepared player stays and is silent.
    try {
        QCoro::Task<std::optional<double>> loading = backing->load(overlay.path);
        co_await loading;
        QCoro::Task<void> rate = backing->setSpeed(overlay.speed);
        co_await rate;
        QCoro::Task<PitchMethod> key = backing->setPitch(overlay.pitchRatio);
        co_await key;
        if (!self)
            co_return;
        // Read only now: the volume row works while the backing loads, and its value stands.
        QCoro::Task<void> level = backing->setVolume(m_vol);
        co_await level;
    } catch (...) {
    }
}

// When playing, pause the voice and then the backing. Otherwise wait for any pending reload,
// rewind a finished take, align the backing to the current voice position, start the voice, and
// then start the backing without waiting.
QCoro::Task<void> RecordingPlayer::toggle() {
    if (!m_voice)
        co_return;
    QPointer<RecordingPlayer> self(this);
    const std::shared_ptr<AudioPlayer> voice = m_voice;
    if (m_playing) {
        QCoro::Task<void> pausing = pauseQuietly(voice);
        co_await pausing;
        if (!self)
            co_return;
        QCoro::Task<void> pausingBacking = pauseQuietly(m_backing);
        co_await pausingBacking;
        co_return;
    }
    if (m_rewinding) {
        QCoro::Task<bool> waiting = detail::awaitCompletion(m_rewinding);
        co_await waiting;
        if (!self)
            co_return;
    }
    if (m_lastProcessing == ProcessingState::completed) {
        QCoro::Task<void> rewinding = rewind();
        co_await rewinding;
        if (!self)
            co_return;
    }
    if (m_overlayOn) {
        QCoro::Task<void> aligning = syncBacking(m_positionMs);
        co_await aligning;
        if (!self)
            co_return;
    }
    QCoro::Task<void> starting = quietly(voice->play());
    co_await starting;
    if (!self)
        co_return;
    if (m_overlayOn && m_backing)
        quietly(m_backing->play());
}

QCoro::Task<void> RecordingPlayer::seekTo(double ms) {
    if (!m_voice)
        co_return;
    QPointer<RecordingPlayer> self(this);
    const std::shared_ptr<AudioPlayer> voice = m_voice;
    if (m_rewinding) {
        QCoro::Task<bool> waiting = detail::awaitCompletion(m_rewinding);
        co_await waiting;
        if (!self)
            co_return;
    }
    // Rounded once, so the voice and the backing are sought from the same whole-millisecond value.
    const double wholeMs = std::round(ms);
    QCoro::Task<void> seeking = quietly(voice->seek(wholeMs / 1000.0));
    co_await seeking;
    if (!self)
        co_return;
    if (m_overlayOn) {
        QCoro::Task<void> aligning = syncBacking(wholeMs);
        co_await aligning;
        if (!self)
            co_return;
    }
    // The drag is cleared only after the seek and alignment, so until then the bar keeps showing
    // the released position and not the old playback position.
    m_dragMs.reset();
    rebuild();
}

// m_overlayOn is set before any await and checked again after each one, so switching off during
// the backing's load stops the remaining steps. The backing starts only if the voice is already
// playing.
QCoro::Task<void> RecordingPlayer::toggleOverlay(bool on) {
    QPointer<RecordingPlayer> self(this);
    m_overlayOn = on;
    rebuild();
    if (!on) {
        QCoro::Task<void> pausing = pauseQuietly(m_backing);
        co_await pausing;
        co_return;
    }
    QCoro::Task<void> preparing = ensureBacking();
    co_await preparing;
    if (!self || !m_overlayOn)
        co_return;
    QCoro::Task<void> aligning = syncBacking(m_positionMs);
    co_await aligning;
    if (!self || !m_overlayOn)
        co_return;
    if (m_playing && m_backing)
        quietly(m_backing->play());
}

void RecordingPlayer::setBackingVolume(double volume) {
    m_vol = volume;
    if (m_backing)
        quietly(m_backing->setVolume(volume));
}

// Clamped to plus or minus 3,600,000 ms: 3,599,990 + 50 gives 3,600,000.
void RecordingPlayer::nudgeVoice(int stepMs) {
    setLater(std::clamp(m_laterMs + stepMs, -kMaxLaterMs, kMaxLaterMs));
}

// The backing is realigned without waiting, to the new shift at the current voice position.
void RecordingPlayer::setLater(int ms) {
    m_laterMs = ms;
    // The backing follows at once, also while playing.
    if (m_overlayOn && m_backing)
        syncBacking(m_positionMs);
    rebuild();
}

// Example: 205,400 ms gives 205 whole seconds, taken toward zero within 0..INT32_MAX, and prints
// 3:25.
QString RecordingPlayer::fmt(double ms) {
    const std::int64_t seconds = truncToInt(ms / 1000, 0, INT32_MAX);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Reads the bar and not the player, so during a drag it gives the dragged time.
QString RecordingPlayer::positionText() const {
    return fmt(std::round(m_seekBar ? m_seekBar->value() : 0));
}

QString RecordingPlayer::durationText() const {
    return fmt(m_durationMs);
}

// Without a known length the bar is 0..1 at 0. Otherwise a drag value wins over the playback
// position, clamped into 0..length: a length of 183400 ms and a position of 190000 show 183400.
// Signals are blocked while the range and value are set, and the value is left alone while the
// handle is held so that it is not pulled from under the pointer.
void RecordingPlayer::rebuild() {
    if (!m_voicePath)
        return;
    const bool hasLength = m_durationMs > 0;
    const int maximum = hasLength ? static_cast<int>(roundToInt(m_durationMs)) : 1;
    const double shown = hasLength ? std::clamp(m_dragMs.value_or(m_positionMs), 0.0, double(maximum)) : 0.0;
    {
        const QSignalBlocker quiet(m_seekBar);
        m_seekBar->setRange(0, maximum);
        if (!m_seekBar->isSliderDown())
            m_seekBar->setValue(static_cast<int>(roundToInt(shown)));
    }
    m_positionLabel->setText(fmt(std::round(shown)));
    m_durationLabel->setText(durationText());
    m_playButton->setIcon(practiceIcon(m_playing ? PracticeGlyph::pause : PracticeGlyph::play,
                                       Theme::of(this).colors.onPrimary));
    m_playButton->setToolTip(m_playing ? QStringLiteral("Пауза") : QStringLiteral("Прослушать"));
    m_playButton->setAccessibleName(m_playButton->toolTip());
    // The overlay rows exist only with an overlay, and they are shown only while the overlay is
    // on.
    if (m_overlay) {
        m_overlayControls->setVisible(m_overlayOn);
        m_shiftRow->setValueMs(m_laterMs);
        m_volumeRow->setVolume(m_vol);
    }
}

} // namespace kiv
