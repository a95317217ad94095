#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QPainterPath;
class QTextDocument;

// The shared pieces with which the practice run lets the singer move one thing against another
// in milliseconds: the notes against the music, the recorded voice against the backing. Negative
// values always mean earlier, positive values later. UI thread only.
namespace kiv {

// "как в песне" (or `zero`) for 0, "раньше на 10 мс" for -10, "позже на 50 мс" for 50.
QString shiftWords(int ms, const QString& zero = QStringLiteral("как в песне"));
// The tooltip of a step button: "Ноты раньше на 50 мс", "Голос позже на 10 мс".
QString shiftStepHint(const QString& name, int step);
// `text`, led by "авто: задержка звука N мс · " once the automatic latency is at least 1 ms.
QString voiceShiftCaption(int autoMs, const QString& text);

// The arrow glyph: a triangle whose base is one vertical side of `rect` and whose tip is the
// middle of the other. Pointing left it runs (right, top), (left, centre), (right, bottom).
QPainterPath shiftArrowPath(const QRectF& rect, bool pointsLeft);
void paintShiftArrow(QPainter& painter, const QRectF& rect, bool pointsLeft, const QBrush& fill);

// Paints the arrow over a whole canvas in one colour.
struct ShiftArrowPainter {
    bool pointsLeft = true;
    QColor color = Qt::white;

    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const ShiftArrowPainter& previous) const;
};

// The reader's text scale. The desktop scales fonts with the whole display and has no separate
// reading scale, so it is 1; arrows that "scale with the text" multiply by it all the same.
inline constexpr double kReaderTextScale = 1.0;

// The arrow as a widget: a box 0.8 x s wide and s high, s being `size` (times the reader's text
// scale when it scales with the text); in `color`, else the text colour of its place.
class ShiftArrow : public QWidget {
    Q_OBJECT

public:
    ShiftArrow(bool pointsLeft, double size, std::optional<QColor> color = std::nullopt,
               bool scaleWithText = false, QWidget* parent = nullptr);

    double glyphHeight() const;
    void setPointsLeft(bool pointsLeft);
    void setColor(std::optional<QColor> color);
    QColor effectiveColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void repaintIfChanged(const ShiftArrowPainter& previous);

    bool m_pointsLeft;
    double m_size;
    std::optional<QColor> m_color;
    bool m_scaleWithText;
};

// A small grey note under a shift row: 11 px, white at 38 %, centred, wrapping.
class ShiftCaption : public QLabel {
    Q_OBJECT

public:
    explicit ShiftCaption(const QString& text, QWidget* parent = nullptr);
};

// The paragraph that explains the arrows of the note shift, with the two arrow characters drawn as
// inline arrow glyphs. Screen readers get the words «раньше» and «позже» in their place.
class ShiftArrowText : public QWidget {
    Q_OBJECT

public:
    explicit ShiftArrowText(QWidget* parent = nullptr);
    ~ShiftArrowText() override;

    // The paragraph as written, with U+25C0 and U+25B6 where the arrows stand.
    static QString paragraph();
    // What a screen reader reads.
    static QString spokenText();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();

    QTextDocument* m_document;
};

// A new explanation paragraph of the shift arrows: their meaning in words, with inline arrows
// that screen readers read as «раньше» and «позже».
QWidget* shiftArrowText(QWidget* parent = nullptr);

// The width of `text` on one line in the font of `context` merged with `style`, at the reader's
// text scale. Measured once per text, font and scale and kept for the life of the process: the
// texts measured are a handful of fixed ones.
double measuredTextWidth(const QWidget* context, const QString& text, const QFont& style);

// The face of a step button: |step| in bold 13 px beside an arrow of size 9 that scales with the
// text, in `color`; the arrow points left and stands before the number for a negative step, and
// points right and stands after it for a positive one.
QSizeF stepFaceSize(const QWidget* context, int step);
void paintStepFace(QPainter& painter, const QWidget* context, const QRectF& rect, int step,
                   const QColor& color);

// A small rounded button with a step face, tooltip `shiftStepHint(hintName, step)`.
class ShiftStepButton : public QAbstractButton {
    Q_OBJECT

public:
    ShiftStepButton(const QString& hintName, int step, QWidget* parent = nullptr);

    int step() const { return m_step; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_step;
};

// The compact control for a shift: an optional icon, a caption, step buttons for -50 and -10, the
// value in words, step buttons for +10 and +50. One painted widget that lays its parts out itself
// and shrinks as a whole to the width it gets, never growing past its natural size; a tap on the
// value resets it while it is not 0. The row neither clamps nor stores the value: its owner
// applies the step and sets the new value.
class ShiftRow : public QWidget {
    Q_OBJECT

public:
    struct Config {
        QIcon icon; // none when null
        QString label;
        QString hintName; // the word that starts every step tooltip
        int valueMs = 0;
        std::function<void(int step)> onNudge;
        std::function<void()> onReset;
        QString zeroLabel = QStringLiteral("как в песне");
        QString resetTooltip;
        QList<int> steps{50, 10};
    };

    explicit ShiftRow(Config config, QWidget* parent = nullptr);

    int valueMs() const { return m_config.valueMs; }
    void setValueMs(int valueMs);
    void setZeroLabel(const QString& zeroLabel);
    void setResetTooltip(const QString& resetTooltip);

    // What the row shows and where, for its owner's tests.
    QString valueText() const;
    QColor valueColor() const;
    int labelLineCount() const { return m_labelLines; }
    QSizeF naturalSize() const { return m_natural; }
    double scale() const;
    QRectF valueRect() const;        // in the widget's coordinates
    QRectF stepRect(int step) const; // in the widget's coordinates; empty for an unknown step
    QString toolTipAt(const QPointF& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Kind { icon, label, step, value };
    struct Piece {
        Kind kind;
        int step = 0;
        QRectF rect; // in natural coordinates
    };

    void relayout();
    QPointF origin() const;
    QRectF toWidget(const QRectF& natural) const;
    // The piece under a point of the widget that reacts to taps, or -1.
    int tappableAt(const QPointF& point) const;

    Config m_config;
    std::vector<Piece> m_pieces;
    QSizeF m_natural;
    double m_labelWidth = 0;
    int m_labelLines = 1;
    int m_pressed = -1;
    int m_hovered = -1;
};

} // namespace kiv
