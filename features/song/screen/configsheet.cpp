/*
 * Builds the settings sheet shown before a practice run: tempo, key, difficulty, the optional key
 * order and timbre, note offset, and an exact BPM for songs that qualify. The constructor seeds
 * the members from the initial config, the options and the stored settings, builds each section,
 * then calls refresh. Every control handler writes one member and calls refresh, which redraws all
 * labels, chip selections and box visibility from those members. Continue runs buildConfig, which
 * writes the BPM, offset and timbre back to the settings and passes the PlayConfig to onContinue.
 * showConfigSheet opens the sheet and awaits that answer.
 */
#include "configsheet.h"

#include "core/base/numbers.h"
#include "core/music/notenames.h"
#include "core/music/pluralru.h"
#include "core/settings/appsettings.h"
#include "core/ui/numbertexts.h"
#include "core/ui/practiceicons.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "core/ui/wraprow.h"
#include "features/song/screen/shiftrow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kiv {

namespace {

const QColor kCheckGreen = QColor::fromRgba(0xFF2E9E4F);

// The sheet's limits: the slider's tempo range in hundredths, the key range in semitones, the
// note offset in milliseconds either way.
constexpr int kMinSpeedHundredths = 10;
// The slider's range of 10..150 hundredths matches the constructor's clamp of the speed to
// 0.1..1.5.
constexpr int kMaxSpeedHundredths = 150;
constexpr int kMaxTranspose = 12;
// The limit applies to the absolute offset, not to the shift shown from the song's default.
constexpr int kMaxOffsetMs = 5000;
// A typed tempo this close to the MIDI tempo is the MIDI tempo: nothing is stored for it.
constexpr double kSameBpm = 0.001;

// Two decimals with a comma separator, used both for the speed label and for BPM figures.
QString decimal(double x) {
    return decimalComma(x, 2);
}

// Zero has its own word; any other shift is formatted by ComfortKey::fmt and gets the semitone
// suffix.
QString keyText(int semitones) {
    return semitones == 0 ? QStringLiteral("исходная")
                          : ComfortKey::fmt(semitones) + QStringLiteral(" полут.");
}

QLabel* heading(const QString& text) {
    return textLabel(text, 15, QFont::DemiBold, white(0.87));
}

// A heading with a value at the right.
QHBoxLayout* headingRow(const QString& text, QWidget* right) {
    // Margins are removed so the row lines up with the other widgets in the column. The title does
    // not wrap, so the value keeps its place at the right edge.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* title = heading(text);
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch(1);
    if (right)
        row->addWidget(right);
    return row;
}

QLabel* note(const QString& text) {
    return textLabel(text, 12, QFont::Normal, white(0.54));
}

// Wraps a layout in a widget so that refresh can show or hide the whole group at once.
QWidget* boxOf(QLayout* layout) {
    auto* box = new QWidget;
    box->setLayout(layout);
    return box;
}

struct KeyOrderText {
    KeyOrder order;
    const char* label;
    const char* hint;
};

// The array order is the order of the chips; refresh looks up the hint by matching the order
// value.
const std::array<KeyOrderText, 5>& keyOrderTexts() {
    static const std::array<KeyOrderText, 5> kTexts = {{
        {KeyOrder::same, "Одна тональность",
         "Все повторы в одной тональности — так гармония успевает осесть в голове."},
        {KeyOrder::up, "Вверх", "Как обычно: каждый повтор на полутон выше."},
        {KeyOrder::upDown, "Вверх и вниз",
         "Сначала вверх до верхней тональности, потом обратно вниз. Заход длится примерно вдвое дольше."},
        {KeyOrder::down, "Вниз",
         "Сверху вниз: каждый повтор на полутон ниже. Удобно для спусков и мягкого начала звука."},
        {KeyOrder::random, "Вразнобой",
         "Каждый повтор в случайной тональности — следующую тонику не угадать, её приходится именно "
         "слышать."},
    }};
    return kTexts;
}

const QString kTimbreTail =
    QStringLiteral("Оценивается только попадание в ноты, а тембр можно послушать в записи захода.");

// Every mode's hint ends with the same tail about scoring only pitch; unmatched modes get the
// generic text.
QString timbreHint(TimbreMode mode) {
    if (mode == TimbreMode::vowel)
        return QStringLiteral(
                   "Можно выбрать несколько гласных. Повтор — ноты от аккорда до следующего аккорда или "
                   "паузы. ") +
               kTimbreTail;
    if (mode == TimbreMode::randomSyllable)
        return QStringLiteral(
                   "Слоги из курса: глухие П, Т, К — только на долгих нотах, на быстрых нотах согласная — "
                   "только в начале фразы, дальше тянется гласная. ") +
               kTimbreTail;
    return QStringLiteral("Ставит гласные или слог на ноты распевки — как в уроках. ") + kTimbreTail;
}

} // namespace

// Chosen vowels fall back to timbreSound and are sorted into course order. A random-vowel mode
// becomes vowel mode with a random layout, using all course vowels when none are chosen. Vowel
// mode defaults to "А". A syllable is kept only when timbreSyllables lists it. Any other mode
// passes through with nothing else set.
TimbreChoice PlayConfig::timbreChoice() const {
    QStringList chosen = vowels;
    if (chosen.isEmpty() && timbreSound)
        chosen = {*timbreSound};
    chosen = courseVowelOrder(chosen);
    TimbreChoice choice;
    switch (timbreMode) {
    case TimbreMode::randomVowel:
        choice.mode = TimbreMode::vowel;
        choice.vowels = chosen.isEmpty() ? courseVowels() : chosen;
        choice.layout = VowelLayout::random;
        break;
    case TimbreMode::vowel:
        choice.mode = TimbreMode::vowel;
        choice.vowels = chosen.isEmpty() ? QStringList{QStringLiteral("А")} : chosen;
        choice.layout = vowelLayout;
        break;
    case TimbreMode::syllable:
        choice.mode = TimbreMode::syllable;
        if (timbreSound && timbreSyllables().contains(*timbreSound))
            choice.syllable = *timbreSound;
        break;
    default:
        choice.mode = timbreMode;
        break;
    }
    return choice;
}

ConfigSheet::ConfigSheet(ParsedSong song, QString title, ConfigSheetOptions options, AppSettings& settings,
                         QWidget* parent)
    : QWidget(parent), m_song(std::move(song)), m_title(std::move(title)), m_options(std::move(options)),
      m_settings(settings) {
    const std::optional<PlayConfig>& initial = m_options.initial;
    // std::clamp passes a NaN speed through unchanged, so the isfinite check below resets it to
    // 1.0.
    m_speed = std::clamp(initial ? initial->speed : 1.0, 0.1, 1.5);
    if (!std::isfinite(m_speed))
        m_speed = 1.0;
    m_difficulty = initial ? initial->difficulty : Difficulty::medium();
    // The transpose is not clamped here; refresh clamps only the slider's position and disables
    // the step buttons at ±12.
    m_transpose = initial ? initial->transpose : m_options.defaultTranspose;
    if (m_options.songId) {
        // The comfort key is read from the song's history, and kept only when that history yields
        // a choice.
        const ComfortKey key = ComfortKey::from(m_settings.history(*m_options.songId));
        if (key.hasChoice())
            m_comfort = key.best;
    }

    TimbreChoice choice;
    if (initial)
        choice = initial->timbreChoice();
    else if (m_options.allowTimbre && m_settings.lastTimbre())
        choice = *m_settings.lastTimbre();
    // Only the four modes that have chips are kept; anything else, such as a stored random-vowel
    // mode, shows as none.
    switch (choice.mode) {
    case TimbreMode::none:
    case TimbreMode::vowel:
    case TimbreMode::syllable:
    case TimbreMode::randomSyllable:
        m_timbreMode = choice.mode;
        break;
    default:
        m_timbreMode = TimbreMode::none;
        break;
    }
    // At least one vowel always stays in the list, so buildConfig can take its first element.
    m_vowels = courseVowelOrder(choice.vowels);
    if (m_vowels.isEmpty())
        m_vowels = {QStringLiteral("А")};
    m_layout = choice.layout;
    m_syllable = choice.syllable;

    if (initial)
        m_exOptions = initial->exerciseOptions;
    else if (m_options.initialOptions)
        m_exOptions = *m_options.initialOptions;
    // m_info starts as the song itself; setOptions replaces it through the rebuild callback when
    // one is given.
    m_info = m_song;

    // The offset is taken from the initial config first, then from the song's stored offset, then
    // from the option's default.
    double offsetSec = m_options.defaultOffsetSec;
    if (initial) {
        offsetSec = initial->noteOffsetSec;
    } else if (m_options.songId) {
        if (const std::optional<double> stored = m_settings.songNoteOffsetOrNull(*m_options.songId))
            offsetSec = *stored;
    }
    // Milliseconds are held as an int so the step buttons add exact amounts; for example, 0.25 s
    // becomes 250.
    m_offsetMs = static_cast<int>(roundToInt(1000 * offsetSec));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(textLabel(m_title, 18, QFont::Bold, white(0.95)));

    m_infoRow = new QWidget;
    m_infoChips = new WrapRow(6, Qt::AlignLeft, m_infoRow);
    column->addWidget(m_infoRow);
    buildInfoRow();
    buildChartWarning(column);
    if (m_options.description) {
        auto* box = new OutlinedBox(Qt::transparent, white(0.06));
        auto* inside = new QVBoxLayout(box);
        inside->setContentsMargins(12, 10, 12, 10);
        inside->addWidget(textLabel(*m_options.description, 13, QFont::Normal, white(0.70)));
        column->addWidget(box);
    }
    buildTempo(column);
    buildTransposition(column);
    buildDifficulty(column);
    if (m_options.allowKeyOptions)
        buildKeyOrder(column);
    if (m_options.allowTimbre)
        buildTimbre(column);
    buildNoteShift(column);
    if (hasBpm())
        buildExactTempo(column);

    auto* continueButton = new ThemedButton(m_options.continueLabel, ButtonLook::filled);
    continueButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_continue = continueButton;
    column->addSpacing(6);
    column->addWidget(continueButton);
    // buildConfig writes to the settings even when no onContinue is set.
    connect(continueButton, &QPushButton::clicked, this, [this] {
        const PlayConfig config = buildConfig();
        if (onContinue)
            onContinue(config);
    });
    // A single refresh after all sections exist shows the seeded state; every builder leaves its
    // labels empty.
    refresh();
}

ConfigSheet::~ConfigSheet() = default;

// Requires a positive MIDI tempo and a song id that starts with neither "ex:" nor "uv:".
// buildExactTempo and buildConfig dereference the id only behind this check.
bool ConfigSheet::hasBpm() const {
    return m_song.bpm > 0 && m_options.songId && !m_options.songId->startsWith(QLatin1String("ex:")) &&
           !m_options.songId->startsWith(QLatin1String("uv:"));
}

QString ConfigSheet::transposeLabel() const {
    return keyText(m_transpose);
}

int ConfigSheet::defaultOffsetMs() const {
    // Rounds the same way the constructor does, so an untouched offset compares equal in refresh.
    return static_cast<int>(roundToInt(m_options.defaultOffsetSec * 1000));
}

std::optional<int> ConfigSheet::comfortKey() const {
    if (!m_comfort)
        return std::nullopt;
    // The clamp keeps the proposed key within the slider's ±12, so clicking the chip never moves
    // the key past the limits.
    return std::clamp(m_comfort->shift, -kMaxTranspose, kMaxTranspose);
}

Chip* ConfigSheet::difficultyChip(const QString& name) const {
    const auto found = m_difficultyChips.find(name);
    return found == m_difficultyChips.end() ? nullptr : found->second;
}

ShiftStepButton* ConfigSheet::offsetButton(int step) const {
    const auto found = m_offsetButtons.find(step);
    return found == m_offsetButtons.end() ? nullptr : found->second;
}

void ConfigSheet::buildInfoRow() {
    // Removes and deletes every existing chip first, so the rebuild after setOptions replaces the
    // facts instead of adding a second set.
    while (QLayoutItem* item = m_infoChips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList facts{QStringLiteral("Нот: %1").arg(m_info.notes.size()),
                      QStringLiteral("Длина: ") + minutesSeconds(m_info.duration)};
    if (m_info.bpm > 0)
        facts << QStringLiteral("Темп: ") + decimal(m_info.bpm) + QStringLiteral(" BPM");
    // The range chip needs at least one note, since minMidi and maxMidi have no meaning without
    // notes.
    if (!m_info.notes.isEmpty())
        facts << QStringLiteral("Диапазон: ") + midiName(m_info.minMidi) + QStringLiteral("–") +
                     midiName(m_info.maxMidi);
    for (const QString& fact : facts)
        m_infoChips->addWidget(new Chip(fact, Chip::Kind::fact));
}

void ConfigSheet::buildChartWarning(QVBoxLayout* column) {
    if (!m_options.chartSyllables)
        return;
    // With s syllables and n notes, equal counts give a green check line without a box. Otherwise
    // an amber box names both counts and either the missing ones or the extra ones. For example,
    // 10 syllables on 12 notes reports 2 missing.
    const int s = *m_options.chartSyllables;
    const int n = static_cast<int>(m_song.notes.size());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignTop);
    if (s == n) {
        icon->setPixmap(practiceIcon(PracticeGlyph::check, kCheckGreen).pixmap(18, 18));
        m_chartText = textLabel(QStringLiteral("Слоги по нотам: %1 из %2 — совпадают").arg(s).arg(n), 13,
                                QFont::Medium, kCheckGreen);
        row->addWidget(icon);
        row->addWidget(m_chartText, 1);
        column->addLayout(row);
        return;
    }
    QString text = QStringLiteral("Слоги не совпадают с нотами: %1 ").arg(s) +
                   pluralRu(s, QStringLiteral("слог"), QStringLiteral("слога"), QStringLiteral("слогов")) +
                   QStringLiteral(" на %1 ").arg(n) +
                   pluralRu(n, QStringLiteral("ноту"), QStringLiteral("ноты"), QStringLiteral("нот")) +
                   QStringLiteral(" — часть слогов встанет не на свои ноты. ");
    if (s < n)
        text += QStringLiteral("Не хватает %1 ").arg(n - s) +
                pluralRu(n - s, QStringLiteral("слога"), QStringLiteral("слогов"), QStringLiteral("слогов")) +
                QStringLiteral(": поставь «-» (распев) там, где слог тянется на несколько нот.");
    else
        text += QStringLiteral("Лишних слогов: %1 — убери их.").arg(s - n);
    icon->setPixmap(practiceIcon(PracticeGlyph::warning, MeaningColors::amber).pixmap(18, 18));
    m_chartText = textLabel(text, 13, QFont::Normal, white(0.87));
    row->setContentsMargins(10, 10, 10, 10);
    row->addWidget(icon);
    row->addWidget(m_chartText, 1);
    auto* box = new OutlinedBox(MeaningColors::amber);
    box->setLayout(row);
    column->addWidget(box);
}

void ConfigSheet::buildTempo(QVBoxLayout* column) {
    m_speedValue = textLabel(QString(), 14, QFont::Bold, white(0.87));
    m_speedValue->setWordWrap(false);
    column->addSpacing(6);
    column->addLayout(headingRow(QStringLiteral("Темп"), m_speedValue));
    m_speedSlider = new QSlider(Qt::Horizontal);
    m_speedSlider->setRange(kMinSpeedHundredths, kMaxSpeedHundredths);
    // Speed is held in hundredths on the slider, so 0.75 becomes 75.
    m_speedSlider->setValue(static_cast<int>(roundToInt(m_speed * 100)));
    m_speedSlider->setAccessibleName(QStringLiteral("Темп"));
    column->addWidget(m_speedSlider);
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int hundredths) {
        m_speed = hundredths / 100.0;
        refresh();
    });
}

void ConfigSheet::buildTransposition(QVBoxLayout* column) {
    m_transposeValue = textLabel(QString(), 14, QFont::Bold, white(0.87));
    m_transposeValue->setWordWrap(false);
    column->addSpacing(6);
    column->addLayout(headingRow(QStringLiteral("Тональность"), m_transposeValue));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto* down = new ThemedButton(QStringLiteral("−"), ButtonLook::outlined);
    down->setToolTip(QStringLiteral("Ниже на полутон"));
    down->setAccessibleName(down->toolTip());
    auto* up = new ThemedButton(QStringLiteral("+"), ButtonLook::outlined);
    up->setToolTip(QStringLiteral("Выше на полутон"));
    up->setAccessibleName(up->toolTip());
    m_transposeDown = down;
    m_transposeUp = up;
    m_transposeSlider = new QSlider(Qt::Horizontal);
    m_transposeSlider->setRange(-kMaxTranspose, kMaxTranspose);
    m_transposeSlider->setAccessibleName(QStringLiteral("Тональность"));
    row->addWidget(down);
    row->addWidget(m_transposeSlider, 1);
    row->addWidget(up);
    column->addLayout(row);
    // The buttons step without bounds of their own; refresh disables each one once the key reaches
    // its limit.
    connect(down, &QPushButton::clicked, this, [this] {
        --m_transpose;
        refresh();
    });
    connect(up, &QPushButton::clicked, this, [this] {
        ++m_transpose;
        refresh();
    });
    // refresh sets the slider under a QSignalBlocker, so this handler runs only for moves made by
    // the user.
    connect(m_transposeSlider, &QSlider::valueChanged, this, [this](int value) {
        m_transpose = value;
        refresh();
    });
    // The chip appears only when there is a comfort key. Clicking it applies the clamped key, and
    // refresh then hides the chip while the key equals it.
    if (m_comfort) {
        const int key = *comfortKey();
        m_comfortChip =
            new Chip(QStringLiteral("Удобная: ") + keyText(key) + QStringLiteral(" · средний балл ") +
                         QString::number(roundToInt(m_comfort->meanPoints)),
                     Chip::Kind::choice);
        m_comfortChip->setIcon(practiceIcon(PracticeGlyph::piano));
        connect(m_comfortChip, &QAbstractButton::clicked, this, [this] {
            if (const std::optional<int> key = comfortKey())
                m_transpose = *key;
            refresh();
        });
        auto* chipRow = new WrapRow(6);
        chipRow->addWidget(m_comfortChip);
        column->addWidget(boxOf(chipRow));
    }
}

void ConfigSheet::buildDifficulty(QVBoxLayout* column) {
    auto* help = new ThemedButton(QStringLiteral("Как оценивается"), ButtonLook::text);
    help->setIcon(practiceIcon(PracticeGlyph::help, Theme::of(this).colors.primary));
    connect(help, &QPushButton::clicked, this, [this] { showScoringInfo(this); });
    column->addSpacing(6);
    column->addLayout(headingRow(QStringLiteral("Сложность"), help));
    auto* chips = new WrapRow(6);
    for (const Difficulty& level : Difficulty::all()) {
        auto* chip = new Chip(level.name, Chip::Kind::choice);
        // Chips are keyed by difficulty name, and refresh marks a chip selected by comparing
        // names, not whole values.
        m_difficultyChips[level.name] = chip;
        chips->addWidget(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, level] {
            m_difficulty = level;
            refresh();
        });
    }
    column->addWidget(boxOf(chips));
}

void ConfigSheet::buildKeyOrder(QVBoxLayout* column) {
    column->addSpacing(6);
    column->addWidget(heading(QStringLiteral("Порядок тональностей")));
    auto* chips = new WrapRow(6);
    for (const KeyOrderText& text : keyOrderTexts()) {
        auto* chip = new Chip(QString::fromUtf8(text.label), Chip::Kind::choice);
        m_keyOrderChips[text.order] = chip;
        chips->addWidget(chip);
        const KeyOrder order = text.order;
        // copyWith changes only the key order. setOptions may rebuild the song info, since a
        // different order can change the note count and duration.
        connect(chip, &QAbstractButton::clicked, this,
                [this, order] { setOptions(m_exOptions.copyWith({.keyOrder = order})); });
    }
    column->addWidget(boxOf(chips));

    auto* spread = new QVBoxLayout;
    spread->setContentsMargins(0, 0, 0, 0);
    spread->addWidget(textLabel(QStringLiteral("Разброс тональностей"), 13, QFont::Medium, white(0.70)));
    auto* spreadChips = new WrapRow(6);
    // The spread chips are visible only while the key order is random; refresh toggles
    // m_spreadBox.
    for (int semitones : {3, 5, 7}) {
        auto* chip = new Chip(QStringLiteral("±%1").arg(semitones), Chip::Kind::choice);
        m_spreadChips[semitones] = chip;
        spreadChips->addWidget(chip);
        connect(chip, &QAbstractButton::clicked, this,
                [this, semitones] { setOptions(m_exOptions.copyWith({.keySpread = semitones})); });
    }
    spread->addWidget(boxOf(spreadChips));
    spread->addWidget(note(
        QStringLiteral("На сколько полутонов тональности уходят от середины упражнения: ±7 — это квинта.")));
    m_spreadBox = boxOf(spread);
    column->addWidget(m_spreadBox);
    m_keyOrderHint = note(QString());
    column->addWidget(m_keyOrderHint);
}

void ConfigSheet::buildTimbre(QVBoxLayout* column) {
    column->addSpacing(6);
    column->addWidget(heading(QStringLiteral("На что петь (тембр)")));
    auto* modes = new WrapRow(6);
    const std::array<std::pair<TimbreMode, QString>, 4> modeTexts = {{
        {TimbreMode::none, QStringLiteral("Без слогов")},
        {TimbreMode::vowel, QStringLiteral("Гласные")},
        {TimbreMode::syllable, QStringLiteral("Слог")},
        {TimbreMode::randomSyllable, QStringLiteral("Случайные слоги")},
    }};
    // The modes offered here are the same four that the constructor keeps.
    for (const auto& [mode, label] : modeTexts) {
        auto* chip = new Chip(label, Chip::Kind::choice);
        m_modeChips[mode] = chip;
        modes->addWidget(chip);
        const TimbreMode chosen = mode;
        connect(chip, &QAbstractButton::clicked, this, [this, chosen] {
            m_timbreMode = chosen;
            refresh();
        });
    }
    column->addWidget(boxOf(modes));

    auto* vowels = new WrapRow(6);
    for (const QString& vowel : courseVowels()) {
        auto* chip = new Chip(vowel, Chip::Kind::filter);
        m_vowelChips[vowel] = chip;
        vowels->addWidget(chip);
        // Filter chips report their new checked state, which toggleVowel can refuse.
        connect(chip, &QAbstractButton::clicked, this, [this, vowel](bool on) { toggleVowel(vowel, on); });
    }
    m_vowelBox = boxOf(vowels);
    column->addWidget(m_vowelBox);

    auto* layouts = new WrapRow(6);
    const std::array<std::pair<VowelLayout, QString>, 3> layoutTexts = {{
        {VowelLayout::perRepeat, QStringLiteral("По гласной на повтор")},
        {VowelLayout::perNote, QStringLiteral("По кругу на каждую ноту")},
        {VowelLayout::random, QStringLiteral("Случайно")},
    }};
    for (const auto& [layout, label] : layoutTexts) {
        auto* chip = new Chip(label, Chip::Kind::choice);
        m_layoutChips[layout] = chip;
        layouts->addWidget(chip);
        const VowelLayout chosen = layout;
        connect(chip, &QAbstractButton::clicked, this, [this, chosen] {
            m_layout = chosen;
            refresh();
        });
    }
    m_layoutBox = boxOf(layouts);
    column->addWidget(m_layoutBox);

    auto* syllables = new WrapRow(6);
    for (const QString& syllable : timbreSyllables()) {
        auto* chip = new Chip(syllable, Chip::Kind::choice);
        m_syllableChips[syllable] = chip;
        syllables->addWidget(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, syllable] {
            m_syllable = syllable;
            refresh();
        });
    }
    m_syllableBox = boxOf(syllables);
    column->addWidget(m_syllableBox);
    m_timbreHint = note(QString());
    column->addWidget(m_timbreHint);
}

void ConfigSheet::buildNoteShift(QVBoxLayout* column) {
    m_offsetValue = textLabel(QString(), 14, QFont::Bold, white(0.54));
    m_offsetValue->setWordWrap(false);
    column->addSpacing(6);
    column->addLayout(headingRow(QStringLiteral("Сдвиг нот"), m_offsetValue));
    auto* buttons = new WrapRow(6, Qt::AlignHCenter);
    // The button map keys on the step, and a click clamps the absolute offset to ±5000 ms.
    // Captures by reference are used only while this builder runs.
    auto addStep = [&](int step) {
        auto* button = new ShiftStepButton(QStringLiteral("Ноты"), step);
        m_offsetButtons[step] = button;
        buttons->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, step] {
            m_offsetMs = std::clamp(m_offsetMs + step, -kMaxOffsetMs, kMaxOffsetMs);
            refresh();
        });
    };
    // The reset button sits between the negative and positive steps, giving the order −100, −10,
    // −1, reset, +1, +10, +100.
    for (int step : {-100, -10, -1})
        addStep(step);
    m_offsetReset =
        new RoundIconButton(practiceIcon(PracticeGlyph::restore), QStringLiteral("Вернуть как в песне"), 34);
    buttons->addWidget(m_offsetReset);
    connect(m_offsetReset, &QAbstractButton::clicked, this, [this] {
        m_offsetMs = defaultOffsetMs();
        refresh();
    });
    for (int step : {1, 10, 100})
        addStep(step);
    column->addWidget(boxOf(buttons));
    column->addWidget(shiftArrowText());
}

void ConfigSheet::buildExactTempo(QVBoxLayout* column) {
    QLabel* midi =
        textLabel(QStringLiteral("в MIDI: ") + decimal(m_song.bpm), 13, QFont::Normal, white(0.54));
    midi->setWordWrap(false);
    column->addSpacing(6);
    column->addLayout(headingRow(QStringLiteral("Точный BPM (под минус)"), midi));

    // The field shows the BPM stored for this song, else a positive BPM from the text header, else
    // the MIDI tempo.
    double shown = m_song.bpm;
    if (const std::optional<double> stored = m_settings.songBpm(*m_options.songId))
        shown = *stored;
    else if (m_options.txtBpm && *m_options.txtBpm > 0)
        shown = *m_options.txtBpm;
    m_bpmField = new QLineEdit(shown > 0 ? fieldDecimal(shown) : QString());
    m_bpmField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_bpmField->setAccessibleName(QStringLiteral("Точный BPM"));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_bpmField, 1);
    QLabel* suffix = textLabel(QStringLiteral("BPM"), 13, QFont::Medium, white(0.70));
    suffix->setWordWrap(false);
    row->addWidget(suffix);
    auto* reset = new RoundIconButton(practiceIcon(PracticeGlyph::restore),
                                      QStringLiteral("Вернуть темп из MIDI-файла"), 34);
    connect(reset, &QAbstractButton::clicked, this,
            [this] { m_bpmField->setText(fieldDecimal(m_song.bpm)); });
    row->addWidget(reset);
    column->addLayout(row);
    column->addWidget(note(QStringLiteral("Темп минуса — из шапки songN.txt, а если его там нет, из MIDI. "
                                          "Если к концу песни ноты и гид уезжают от "
                                          "минуса, поправь число вручную. Запоминается для этой песни.")));
}

void ConfigSheet::toggleVowel(const QString& vowel, bool on) {
    // At least one vowel stays chosen.
    if (!on && m_vowels.size() == 1 && m_vowels.contains(vowel)) {
        refresh();
        return;
    }
    QStringList vowels = m_vowels;
    if (on)
        vowels.append(vowel);
    else
        vowels.removeAll(vowel);
    // The list is kept in course order, whatever the order of the clicks.
    m_vowels = courseVowelOrder(vowels);
    if (m_vowels.isEmpty())
        m_vowels = {QStringLiteral("А")};
    refresh();
}

void ConfigSheet::setOptions(const ExerciseOptions& options) {
    m_exOptions = options;
    // Without a rebuild callback the info chips keep showing the original song.
    if (m_options.rebuild) {
        m_info = m_options.rebuild(options);
        buildInfoRow();
    }
    refresh();
}

void ConfigSheet::refresh() {
    m_speedValue->setText(QStringLiteral("×") + decimal(m_speed));
    {
        // The blocker stops setValue from firing the slider's handler again. A speed of 0.753 from
        // an initial config is shown as 75 without changing m_speed.
        const QSignalBlocker quiet(m_speedSlider);
        m_speedSlider->setValue(static_cast<int>(roundToInt(m_speed * 100)));
    }
    m_speedSlider->setToolTip(m_speedValue->text());

    m_transposeValue->setText(transposeLabel());
    m_transposeDown->setEnabled(m_transpose > -kMaxTranspose);
    m_transposeUp->setEnabled(m_transpose < kMaxTranspose);
    {
        const QSignalBlocker quiet(m_transposeSlider);
        m_transposeSlider->setValue(std::clamp(m_transpose, -kMaxTranspose, kMaxTranspose));
    }
    m_transposeSlider->setToolTip(transposeLabel());
    if (m_comfortChip)
        m_comfortChip->setVisible(comfortKey() != m_transpose);

    for (const auto& [name, chip] : m_difficultyChips)
        chip->setSelected(name == m_difficulty.name);

    if (m_options.allowKeyOptions) {
        for (const auto& [order, chip] : m_keyOrderChips)
            chip->setSelected(order == m_exOptions.keyOrder);
        for (const auto& [spread, chip] : m_spreadChips)
            chip->setSelected(spread == m_exOptions.keySpread);
        m_spreadBox->setVisible(m_exOptions.keyOrder == KeyOrder::random);
        // Each order has one entry, so exactly one hint is set.
        for (const KeyOrderText& text : keyOrderTexts())
            if (text.order == m_exOptions.keyOrder)
                m_keyOrderHint->setText(QString::fromUtf8(text.hint));
    }

    if (m_options.allowTimbre) {
        for (const auto& [mode, chip] : m_modeChips)
            chip->setSelected(mode == m_timbreMode);
        for (const auto& [vowel, chip] : m_vowelChips)
            chip->setSelected(m_vowels.contains(vowel));
        for (const auto& [layout, chip] : m_layoutChips)
            chip->setSelected(layout == m_layout);
        for (const auto& [syllable, chip] : m_syllableChips)
            chip->setSelected(syllable == m_syllable);
        m_vowelBox->setVisible(m_timbreMode == TimbreMode::vowel);
        // The layout choice only matters with two or more vowels, so it stays hidden for a single
        // vowel.
        m_layoutBox->setVisible(m_timbreMode == TimbreMode::vowel && m_vowels.size() >= 2);
        m_syllableBox->setVisible(m_timbreMode == TimbreMode::syllable);
        m_timbreHint->setText(timbreHint(m_timbreMode));
    }

    // The text shows the shift from the song's own offset; the clamp holds the absolute offset.
    const bool atDefault = m_offsetMs == defaultOffsetMs();
    m_offsetValue->setText(shiftWords(m_offsetMs - defaultOffsetMs()));
    QPalette palette = m_offsetValue->palette();
    palette.setColor(QPalette::WindowText, atDefault ? white(0.54) : MeaningColors::amber);
    m_offsetValue->setPalette(palette);
    m_offsetReset->setEnabled(!atDefault);
}

PlayConfig ConfigSheet::buildConfig() {
    double tempoScale = 1.0;
    if (hasBpm()) {
        // Text that cannot be parsed, or a value that is not positive, leaves the tempo scale at 1
        // and leaves the stored BPM untouched.
        const std::optional<double> typed = parseFieldDecimal(m_bpmField->text());
        if (typed && *typed > 0) {
            const double midi = m_song.bpm;
            const double bpm = *typed;
            // A typed value within 0.001 of the MIDI tempo clears the stored BPM instead of
            // storing a copy.
            m_settings.setSongBpm(*m_options.songId, std::abs(bpm - midi) > kSameBpm
                                                         ? std::optional<double>(bpm)
                                                         : std::nullopt);
            // MIDI at 120 with 100 typed gives 1.2.
            tempoScale = midi / bpm;
        }
    }
    if (m_options.songId)
        m_settings.setSongNoteOffset(*m_options.songId, m_offsetMs / 1000.0, m_options.defaultOffsetSec);

    // Without the timbre section the mode is none and the last timbre stays unchanged. With it,
    // the choice is saved as entered, and appliedMode decides what the run uses.
    TimbreMode applied = TimbreMode::none;
    if (m_options.allowTimbre) {
        TimbreChoice choice;
        choice.mode = m_timbreMode;
        choice.vowels = m_vowels;
        choice.layout = m_layout;
        choice.syllable = m_syllable;
        m_settings.setLastTimbre(choice);
        applied = choice.appliedMode();
    }

    PlayConfig config;
    config.speed = m_speed;
    config.difficulty = m_difficulty;
    config.transpose = m_transpose;
    config.tempoScale = tempoScale;
    config.noteOffsetSec = m_offsetMs / 1000.0;
    config.timbreMode = applied;
    const bool vowelMode = applied == TimbreMode::vowel || applied == TimbreMode::randomVowel;
    // m_vowels is never empty, because the constructor and toggleVowel both fall back to "А".
    if (vowelMode)
        config.timbreSound = m_vowels.first();
    else if (applied == TimbreMode::syllable)
        config.timbreSound = m_syllable;
    if (vowelMode)
        config.vowels = m_vowels;
    // The layout and exercise options are copied whatever mode applies.
    config.vowelLayout = m_layout;
    config.exerciseOptions = m_exOptions;
    return config;
}

QCoro::Task<std::optional<PlayConfig>> showConfigSheet(const QWidget* context, ParsedSong song, QString title,
                                                       ConfigSheetOptions options, AppSettings* settings) {
    // Without a settings object, the sheet uses AppSettings::instance().
    auto* sheet = new ConfigSheet(std::move(song), std::move(title), std::move(options),
                                  settings ? *settings : AppSettings::instance());
    // Held in shared pointers so the continue callback and the coroutine frame use the same answer
    // and handle.
    auto answer = std::make_shared<std::optional<PlayConfig>>();
    auto handle = std::make_shared<ModalHandle>();
    sheet->onContinue = [answer, handle](const PlayConfig& config) {
        *answer = config;
        handle->close(true);
    };
    SheetSpec spec;
    spec.content = sheet;
    *handle = openSheet(context, std::move(spec));
    QCoro::Task<ModalAnswer> closed = handle->answer();
    const ModalAnswer closedWith = co_await closed;
    // A sheet closed any other way than through continue yields no config.
    if (!closedWith)
        co_return std::nullopt;
    co_return *answer;
}

QStringList difficultyRowLines(const Difficulty& difficulty) {
    // Whole semitones are shown as an integer count: 100 cents gives "1 полутон". Otherwise the
    // value is a trimmed decimal, so 50 cents gives "0,5 полутона".
    const int cents = static_cast<int>(roundToInt(difficulty.toleranceCents));
    QString semitones;
    if (cents % 100 == 0) {
        const int whole = cents / 100;
        semitones = QString::number(whole) + QLatin1Char(' ') +
                    pluralRu(whole, QStringLiteral("полутон"), QStringLiteral("полутона"),
                             QStringLiteral("полутонов"));
    } else {
        semitones = decimalCommaTrimmed(cents / 100.0, 2) + QStringLiteral(" полутона");
    }
    return {
        difficulty.name,
        QStringLiteral("• допуск: ±%1 ").arg(cents) +
            pluralRu(cents, QStringLiteral("цент"), QStringLiteral("цента"), QStringLiteral("центов")) +
            QStringLiteral(" (±") + semitones + QLatin1Char(')'),
        QStringLiteral("• держать: %1% длительности").arg(roundToInt(difficulty.holdFractionNeeded * 100)),
        QStringLiteral("• октава: ") +
            (difficulty.ignoresOctave ? QStringLiteral("не важна") : QStringLiteral("важна")),
        QStringLiteral("• балл за 100% нот: %1").arg(difficulty.maxPoints),
    };
}

// One bold name line and its detail lines are added for each difficulty, built by
// difficultyRowLines; the dialog has a single acknowledge button.
ModalHandle showScoringInfo(const QWidget* context) {
    auto* content = new QWidget;
    content->setMinimumWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QColor body = white(0.80);
    column->addWidget(textLabel(
        QStringLiteral(
            "Для каждой ноты считается, какую часть её длительности голос был в допуске — достаточно "
            "близко к нужной высоте. Нота взята, если эта часть не меньше порога «держать».\n"),
        14, QFont::Normal, body));
    column->addWidget(
        textLabel(QStringLiteral("% нот = взятые ноты ÷ все ноты × 100%"), 14, QFont::Bold, body));
    column->addWidget(textLabel(
        QStringLiteral(
            "Балл учитывает и сложность: 100% нот дают столько баллов, сколько указано у сложности. "
            "Поэтому баллы на разной сложности можно сравнивать. Рекорд — лучший балл за полный заход."),
        14, QFont::Normal, body));
    column->addWidget(textLabel(QStringLiteral("Пороги по сложности:"), 14, QFont::Bold, body));
    for (const Difficulty& level : Difficulty::all()) {
        const QStringList lines = difficultyRowLines(level);
        column->addWidget(textLabel(lines.first(), 14, QFont::Bold, body));
        // The first line is the name; the remaining lines are joined with newlines into one label.
        column->addWidget(textLabel(lines.mid(1).join(QLatin1Char('\n')), 14, QFont::Normal, body));
    }
    column->addWidget(textLabel(
        QStringLiteral(
            "Допуск — насколько можно отклониться от ноты: 100 центов = полутон. «Октава не важна» — нота "
            "считается взятой в любой октаве, сравнивается только её название. «Держать» — какую часть "
            "ноты нужно попадать в тон."),
        12, QFont::Normal, white(0.54)));
    DialogSpec spec;
    spec.title = QStringLiteral("Как оценивается");
    spec.content = content;
    spec.buttons.push_back(DialogButton::understood());
    return openDialog(context, std::move(spec));
}

} // namespace kiv
