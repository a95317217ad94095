#pragma once

#include "core/base/clocksource.h"
#include "core/ui/practiceicons.h"
#include "features/song/screen/timelinepainter.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

// The parts of the practice screen (songscreen.h): each is built once with the screen and updated
// in place from the engine and the settings by its `refresh`. UI thread only.
namespace kiv {

class PracticeController;
class ShiftRow;
class SongScreen;
class ThemedButton;
class VolumeRow;
class WrapRow;
class AppSettings;

namespace songscreen {

// A run time as the seek bar shows it: whole minutes, ":" and two-digit whole seconds.
QString fmtTime(double seconds);
// The "Ты" read-out: the name of the sung note rounded to a whole note, or "—" without a live
// pitch; dim without one, green on pitch, orange otherwise.
std::pair<QString, QColor> youReading(const std::optional<double>& livePitch,
                                      const std::optional<double>& displayPitch, bool onPitch);

// A round button with a short bold text for a face, in its own colour (at 38 % when disabled).
class LetterButton : public QAbstractButton {
    Q_OBJECT

public:
    LetterButton(const QString& text, const QString& toolTip, int size, QWidget* parent = nullptr);
    void setFaceColor(const QColor& color);
    QColor faceColor() const { return m_color; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QColor m_color;
};

// An on-off switch: a rounded track with a knob, in the theme's primary colour while on.
class SwitchButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(44, 26); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An icon (20 px, white at 54 %), a 10 px gap and a wrapping text (white at 70 %).
class Hint : public QWidget {
    Q_OBJECT

public:
    Hint(PracticeGlyph icon, const QString& text, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);

private:
    QLabel* m_text;
};

// The app bar: the back control, the title (two lines in a trial or a lesson) and the actions.
class AppBar : public QWidget {
    Q_OBJECT

public:
    explicit AppBar(SongScreen& screen);
    void refresh();

    QString titleText() const;
    QString subtitleText() const; // empty: none
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* settingsButton() const { return m_settings; }
    QAbstractButton* voiceShiftButton() const { return m_voiceShift; }
    QAbstractButton* lyricsButton() const { return m_lyrics; }
    QAbstractButton* stopButton() const { return m_stop; }

private:
    SongScreen& m_screen;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_settings = nullptr;
    QAbstractButton* m_voiceShift = nullptr;
    QAbstractButton* m_lyrics = nullptr;
    QAbstractButton* m_stop = nullptr;
    bool m_lyricsShown = false;
};

// The four read-outs: the target note, the sung note, the tempo and the level.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    explicit StatusBar(SongScreen& screen);
    void refresh();

    QString targetText() const;
    QString youText() const;
    QColor youColor() const;
    QString tempoText() const;
    QString levelText() const;
    bool octaveBadgeShown() const;

private:
    SongScreen& m_screen;
    QLabel* m_target;
    QLabel* m_you;
    QLabel* m_tempo;
    QLabel* m_level;
    QLabel* m_badge;
    QColor m_youColor;
};

// The syllable to sing now, or the next one, in a 46 px band.
class SyllableBanner : public QWidget {
    Q_OBJECT

public:
    explicit SyllableBanner(SongScreen& screen);
    void refresh();

    QString text() const { return m_text; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SongScreen& m_screen;
    QString m_text;
    QColor m_color;
};

// The chord at the playhead of a harmony exercise and what to sing in it, in a 46 px band.
class HarmonyBanner : public QWidget {
    Q_OBJECT

public:
    explicit HarmonyBanner(SongScreen& screen);
    void refresh();

    QString chordText() const { return m_chord; }
    QString goalText() const { return m_goal; } // empty without a chord window

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SongScreen& m_screen;
    QString m_chord;
    QString m_goal;
};

// The lyrics in place of the note field: scrolls with the run until the singer scrolls by hand,
// and outside trials can be edited and saved for the song.
class LyricsView : public QWidget {
    Q_OBJECT

public:
    LyricsView(PracticeController& engine, QString songId, QString lyrics, bool editable,
               AppSettings& settings, QWidget* parent = nullptr);
    ~LyricsView() override;

    bool follow() const { return m_follow; }
    bool editing() const { return m_editing; }
    const QString& shownText() const { return m_text; }
    QScrollArea* pane() const { return m_pane; }
    QAbstractButton* followButton() const { return m_followButton; }
    QAbstractButton* editButton() const { return m_editButton; }
    QAbstractButton* saveButton() const { return m_saveButton; }
    QPlainTextEdit* editor() const { return m_editor; }

    void setFollow(bool follow);
    void startEditing();
    void saveEdits();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTick();
    void showMode();
    void placeButtons();

    QPointer<PracticeController> m_engine;
    QString m_songId;
    QString m_text;
    bool m_editable;
    AppSettings& m_settings;
    bool m_follow = true;
    bool m_editing = false;
    QScrollArea* m_pane;
    QLabel* m_reading;
    QPlainTextEdit* m_editor;
    QAbstractButton* m_followButton;
    QAbstractButton* m_editButton;
    QAbstractButton* m_saveButton;
};

// The painted note field with its scrub and pan gestures. A drag takes its axis from its first
// movement past the toolkit's drag distance, and then its whole movement since the press counts.
class NoteField : public QWidget {
    Q_OBJECT

public:
    explicit NoteField(SongScreen& screen);

    TimelinePainter& painter() { return m_painter; }
    double panLimit() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, pending, horizontal, vertical };

    void endDrag();

    SongScreen& m_screen;
    TimelinePainter m_painter;
    Drag m_drag = Drag::none;
    QPointF m_pressAt;
    QPointF m_lastAt;
};

// The zoom buttons at the field's top right corner.
class ZoomControl : public QWidget {
    Q_OBJECT

public:
    explicit ZoomControl(SongScreen& screen, QWidget* parent);
    void refresh();

    QAbstractButton* zoomIn() const { return m_in; }
    QAbstractButton* zoomOut() const { return m_out; }
    QAbstractButton* recentre() const { return m_centre; }
    QString zoomText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setZoom(double zoom);

    SongScreen& m_screen;
    LetterButton* m_in;
    QLabel* m_value;
    LetterButton* m_out;
    QAbstractButton* m_centre;
};

// The note field with its zoom control, or the lyrics.
class FieldArea : public QWidget {
    Q_OBJECT

public:
    explicit FieldArea(SongScreen& screen);
    void refresh();
    // Shows the lyrics (a new view) or the notes again (the view ends).
    void showLyrics(bool on);

    NoteField* noteField() const { return m_field; }
    ZoomControl* zoomControl() const { return m_zoom; }
    LyricsView* lyricsView() const { return m_lyrics; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeZoom();

    SongScreen& m_screen;
    QStackedLayout* m_stack;
    QWidget* m_notes;
    NoteField* m_field;
    ZoomControl* m_zoom;
    QPointer<LyricsView> m_lyrics;
};

// The seek bar: pause and resume, the position, a slider, the length and the loop markers.
class SeekBar : public QWidget {
    Q_OBJECT

public:
    explicit SeekBar(SongScreen& screen);
    void refresh();

    QAbstractButton* pauseButton() const { return m_pause; }
    QSlider* slider() const { return m_slider; }
    QString positionText() const;
    QString totalText() const;
    LetterButton* markerButton(char letter) const { return letter == 'A' ? m_a : m_b; }
    QAbstractButton* clearMarkersButton() const { return m_clear; }
    QColor markerColor(char letter) const;

private:
    void styleMarker(LetterButton* button, bool set);

    SongScreen& m_screen;
    QAbstractButton* m_pause;
    QLabel* m_position;
    QSlider* m_slider;
    QLabel* m_total;
    LetterButton* m_a;
    LetterButton* m_b;
    QAbstractButton* m_clear;
    int m_pauseState = -1;
    double m_shownTotal = -1;
};

// "Игнорировать октаву": the setting, with why it may not matter at this level.
class OctaveSwitch : public QWidget {
    Q_OBJECT

public:
    explicit OctaveSwitch(SongScreen& screen);
    void refresh();

    SwitchButton* toggle() const { return m_toggle; }
    QString subtitle() const;

private:
    SongScreen& m_screen;
    SwitchButton* m_toggle;
    QLabel* m_subtitle;
};

// The backing's button, its removal, the song's own backing files, the hint about a backing
// that was not converted and the two volume rows.
class BackingControls : public QWidget {
    Q_OBJECT

public:
    explicit BackingControls(SongScreen& screen);
    void refresh();

    ThemedButton* pickButton() const { return m_pick; }
    QAbstractButton* removeButton() const { return m_remove; }
    QWidget* chips() const { return m_chipsBox; }
    Hint* uncachedHint() const { return m_uncached; }
    VolumeRow* backingVolume() const { return m_backingVolume; }
    VolumeRow* guideVolume() const { return m_guideVolume; }

    QCoro::Task<void> pickBacking();

private:
    void rebuildChips();

    SongScreen& m_screen;
    ThemedButton* m_pick;
    QAbstractButton* m_remove;
    QWidget* m_chipsBox;
    WrapRow* m_chips;
    QStringList m_chipFiles;
    Hint* m_uncached;
    VolumeRow* m_backingVolume;
    VolumeRow* m_guideVolume;
    int m_iconState = -1;
    // Turns the spinner while a backing loads.
    std::unique_ptr<ClockTimer> m_spinner;
    int m_spinnerStep = 0;
};

// The panel under the seek bar, by the engine's phase.
class BottomPanel : public QWidget {
    Q_OBJECT

public:
    explicit BottomPanel(SongScreen& screen);
    void refresh();
    // The height of the area below the banners; the ready panel takes at most
    // max(120, height - 204) of it.
    void setAreaHeight(int height);

    QWidget* preparingPage() const { return m_preparing; }
    QWidget* readyPage() const { return m_ready; }
    QWidget* playingPage() const { return m_playing; }
    QWidget* finishedPage() const { return m_finished; }
    QWidget* currentPage() const;
    QScrollArea* readyScroll() const { return m_readyScroll; }
    ThemedButton* startButton() const { return m_start; }
    QLabel* errorLabel() const { return m_error; }
    BackingControls* backing() const { return m_backing; }
    ShiftRow* readyOffsetRow() const { return m_readyOffset; }         // none with a replay
    ShiftRow* playingOffsetRow() const { return m_playingOffset; }     // none with a replay
    ShiftRow* readyReplayRow() const { return m_readyReplay; }         // only with a replay
    ShiftRow* playingReplayRow() const { return m_playingReplay; }     // only with a replay
    QAbstractButton* watchAgainButton() const { return m_watchAgain; } // only with a replay
    QAbstractButton* skipIntroButton() const { return m_skipIntro; }
    OctaveSwitch* readyOctaveSwitch() const { return m_readyOctave; }
    OctaveSwitch* playingOctaveSwitch() const { return m_playingOctave; }

private:
    ShiftRow* makeOffsetRow();
    // The replay voice row with its caption under it; `row` gets the row.
    QWidget* makeReplayRow(ShiftRow*& row);
    void nudgeOffset(int stepMs);
    void resetOffset();
    void persistOffset();

    SongScreen& m_screen;
    QWidget* m_preparing;
    QWidget* m_ready;
    QWidget* m_playing;
    QWidget* m_finished;
    QScrollArea* m_readyScroll;
    QLabel* m_error;
    BackingControls* m_backing;
    OctaveSwitch* m_readyOctave = nullptr;
    OctaveSwitch* m_playingOctave = nullptr;
    ShiftRow* m_readyOffset = nullptr;
    ShiftRow* m_playingOffset = nullptr;
    ShiftRow* m_readyReplay = nullptr;
    ShiftRow* m_playingReplay = nullptr;
    QAbstractButton* m_watchAgain = nullptr;
    QAbstractButton* m_skipIntro;
    ThemedButton* m_start;
    int m_startState = -1;
};

} // namespace songscreen
} // namespace kiv
