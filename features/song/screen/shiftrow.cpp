/*
 * Builds the shift controls: the words and tooltips for a shift, the triangle arrow and its
 * widget, the grey caption, the explanation paragraph with inline arrows, the step faces and
 * buttons, and ShiftRow. Text widths pass through one cache shared by every caller of
 * measuredTextWidth, so repeated layouts reuse earlier measurements. ShiftRow works in two stages.
 * relayout places its pieces once in natural coordinates, and is rerun when the value, the zero
 * label or the font changes. Painting, hit testing and the rectangle getters then map those pieces
 * into the widget through one uniform scale and a centring offset. A tap counts only when press
 * and release fall on the same tappable piece.
 */
#include "shiftrow.h"

#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv {

namespace {

// Sizes of the row: the value and the step numbers in bold 13 px, the caption in 12 px, the arrows
// of the step buttons 9 px high.
constexpr int kValuePx = 13;
constexpr int kLabelPx = 12;
constexpr double kStepArrowSize = 9;
constexpr double kArrowGap = 3; // between a step's number and its arrow
constexpr double kButtonPadX = 8;
constexpr double kButtonPadY = 6;
constexpr double kButtonRadius = 8;
constexpr double kValuePadX = 6;
constexpr double kIconSize = 18;
constexpr double kIconGap = 6;
constexpr double kLabelGap = 8;
// Space between neighbouring step buttons; relayout replaces it with kValueGap on either side of
// the value.
constexpr double kButtonGap = 2;
constexpr double kValueGap = 4;

// The inline arrows of the explanation paragraph: 9.6 px, white at 54 %, fixed in size, with 1 px
// of air on either side.
constexpr double kInlineArrowSize = 9.6;
constexpr double kInlineArrowAir = 1;
constexpr int kParagraphPx = 12;

// The two characters that stand for arrows in the paragraph; build and spokenText both look for
// exactly these.
const QChar kLeftArrow(0x25C0);
const QChar kRightArrow(0x25B6);

// Attributes set explicitly in `style` (pixel size, weight) win; everything else comes from the
// widget's font, so a font change on the widget reaches every measurement and paint.
QFont merged(const QWidget* context, const QFont& style) {
    return style.resolve(context->font());
}

QFont valueStyle() {
    return pixelFont(kValuePx, QFont::Bold);
}

// The process-wide table of measured widths. Never trimmed: its keys are a few fixed texts.
QHash<QString, double>& widths() {
    static QHash<QString, double> table;
    return table;
}

} // namespace

// The magnitude is negated as long long, so even the most negative int keeps a positive value; -10
// gives "раньше на 10 мс" and 50 gives "позже на 50 мс".
QString shiftWords(int ms, const QString& zero) {
    if (ms == 0)
        return zero;
    if (ms < 0)
        return QStringLiteral("раньше на %1 мс").arg(-static_cast<long long>(ms));
    return QStringLiteral("позже на %1 мс").arg(ms);
}

// A step of 0 takes the "позже" wording. ("Ноты", -50) gives "Ноты раньше на 50 мс".
QString shiftStepHint(const QString& name, int step) {
    return name + (step < 0 ? QStringLiteral(" раньше на ") : QStringLiteral(" позже на ")) +
           QString::number(std::abs(static_cast<long long>(step))) + QStringLiteral(" мс");
}

// Zero or a negative latency leaves the text as it is; 12 gives "авто: задержка звука 12 мс · "
// followed by the text.
QString voiceShiftCaption(int autoMs, const QString& text) {
    if (autoMs < 1)
        return text;
    return QStringLiteral("авто: задержка звука %1 мс · ").arg(autoMs) + text;
}

QPainterPath shiftArrowPath(const QRectF& rect, bool pointsLeft) {
    QPainterPath path;
    const double middle = rect.top() + rect.height() / 2;
    if (pointsLeft) {
        path.moveTo(rect.right(), rect.top());
        path.lineTo(rect.left(), middle);
        path.lineTo(rect.right(), rect.bottom());
    } else {
        path.moveTo(rect.left(), rect.top());
        path.lineTo(rect.right(), middle);
        path.lineTo(rect.left(), rect.bottom());
    }
    // Closing the subpath joins the tip back to the start, so fillPath fills the whole triangle.
    path.closeSubpath();
    return path;
}

void paintShiftArrow(QPainter& painter, const QRectF& rect, bool pointsLeft, const QBrush& fill) {
    // save/restore keeps the antialiasing hint from staying on in the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shiftArrowPath(rect, pointsLeft), fill);
    painter.restore();
}

void ShiftArrowPainter::paint(QPainter& painter, const QSizeF& size) const {
    // Draws in a box at the origin; paintEvent translates the painter to centre the glyph first.
    paintShiftArrow(painter, QRectF(QPointF(0, 0), size), pointsLeft, color);
}

bool ShiftArrowPainter::shouldRepaint(const ShiftArrowPainter& previous) const {
    // ShiftArrow compares a snapshot from before a change with the state after it and repaints
    // only if this returns true.
    return pointsLeft != previous.pointsLeft || color != previous.color;
}

ShiftArrow::ShiftArrow(bool pointsLeft, double size, std::optional<QColor> color, bool scaleWithText,
                       QWidget* parent)
    : QWidget(parent), m_pointsLeft(pointsLeft), m_size(size), m_color(color),
      m_scaleWithText(scaleWithText) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fixed size, so layouts give it exactly sizeHint; mouse events pass through to the widget
    // underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double ShiftArrow::glyphHeight() const {
    return m_scaleWithText ? m_size * kReaderTextScale : m_size;
}

QColor ShiftArrow::effectiveColor() const {
    if (m_color)
        return *m_color;
    // With no colour of its own it follows the palette, so it takes the text colour of whatever it
    // sits in.
    return palette().color(QPalette::WindowText);
}

void ShiftArrow::setPointsLeft(bool pointsLeft) {
    // The snapshot is taken before the change. Clearing a colour that equals the palette's text
    // colour therefore causes no repaint.
    const ShiftArrowPainter previous{m_pointsLeft, effectiveColor()};
    m_pointsLeft = pointsLeft;
    repaintIfChanged(previous);
}

void ShiftArrow::setColor(std::optional<QColor> color) {
    const ShiftArrowPainter previous{m_pointsLeft, effectiveColor()};
    m_color = color;
    repaintIfChanged(previous);
}

void ShiftArrow::repaintIfChanged(const ShiftArrowPainter& previous) {
    if (ShiftArrowPainter{m_pointsLeft, effectiveColor()}.shouldRepaint(previous))
        update();
}

QSize ShiftArrow::sizeHint() const {
    const double s = glyphHeight();
    // The width is 0.8 of the height, and both are rounded up to whole pixels: s = 9 gives 7.2 → 8
    // wide and 9 high.
    return QSize(static_cast<int>(std::ceil(0.8 * s)), static_cast<int>(std::ceil(s)));
}

void ShiftArrow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double s = glyphHeight();
    // The glyph keeps its own proportions; the widget's box may be rounded up to whole pixels.
    painter.translate((width() - 0.8 * s) / 2, (height() - s) / 2);
    ShiftArrowPainter{m_pointsLeft, effectiveColor()}.paint(painter, QSizeF(0.8 * s, s));
}

ShiftCaption::ShiftCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text, so the caption shows any markup characters literally.
    setTextFormat(Qt::PlainText);
    setFont(pixelFont(11));
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, white(0.38));
    setPalette(colors);
}

// --- The explanation paragraph.

namespace {

// Custom ids above Qt's user ranges: the object type routes the arrow characters to
// InlineArrowObject, and the property holds the direction.
constexpr int kArrowObject = QTextFormat::UserObject + 1;
constexpr int kPointsLeftProperty = QTextFormat::UserProperty + 1;

} // namespace

// Lays out and paints the arrows that stand inline in the paragraph.
class InlineArrowObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override {
        // Every arrow gets the same box whatever the font: 0.8 × 9.6 + 2 × 1 = 9.68 wide and 9.6
        // high.
        return QSizeF(0.8 * kInlineArrowSize + 2 * kInlineArrowAir, kInlineArrowSize);
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        // The glyph is inset by the air on the left and centred vertically in the box the layout
        // assigns.
        const QRectF glyph(rect.left() + kInlineArrowAir, rect.top() + (rect.height() - kInlineArrowSize) / 2,
                           0.8 * kInlineArrowSize, kInlineArrowSize);
        paintShiftArrow(*painter, glyph, format.boolProperty(kPointsLeftProperty), white(0.54));
    }
};

// The document is parented to the widget and the handler to the document, so both are destroyed
// with the widget.
ShiftArrowText::ShiftArrowText(QWidget* parent) : QWidget(parent), m_document(new QTextDocument(this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_document->setDocumentMargin(0);
    m_document->documentLayout()->registerHandler(kArrowObject, new InlineArrowObject(m_document));
    // Screen readers get the paragraph with words in place of the arrow characters.
    setAccessibleName(spokenText());
    build();
}

ShiftArrowText::~ShiftArrowText() = default;

QString ShiftArrowText::paragraph() {
    return QStringLiteral(
        "Ноты приходят позже музыки — жми ◀, раньше — ▶. Двигаются ноты и зачёт, гид и минус не "
        "сдвигаются. Значение — в миллисекундах на обычном темпе, на другом темпе плеер пересчитает "
        "его сам. Подстроить можно и в плеере. Запоминается для каждой песни отдельно.");
}

QString ShiftArrowText::spokenText() {
    QString text = paragraph();
    // Each arrow character becomes a quoted word, so the accessible name reads as a plain
    // sentence.
    text.replace(kLeftArrow, QStringLiteral("«раньше»"));
    text.replace(kRightArrow, QStringLiteral("«позже»"));
    return text;
}

// Rebuilds the whole document from the paragraph. The default font is taken from the widget's font
// at this moment, which is why a font change calls build again.
void ShiftArrowText::build() {
    m_document->clear();
    m_document->setDefaultFont(merged(this, pixelFont(kParagraphPx)));
    QTextCursor cursor(m_document);
    QTextCharFormat plain;
    plain.setForeground(white(0.54));
    const QString text = paragraph();
    QString run;
    // Text is collected into runs; each arrow character ends the current run and inserts one
    // object-replacement character with the arrow format.
    for (const QChar c : text) {
        if (c != kLeftArrow && c != kRightArrow) {
            run.append(c);
            continue;
        }
        // If an arrow comes first, this inserts an empty run, which adds no text.
        cursor.insertText(run, plain);
        run.clear();
        QTextCharFormat arrow;
        arrow.setObjectType(kArrowObject);
        arrow.setProperty(kPointsLeftProperty, c == kLeftArrow);
        arrow.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), arrow);
    }
    // The text after the last arrow is only written here, after the loop.
    cursor.insertText(run, plain);
    // The height for a given width may have changed with the font, so the layout is told to ask
    // again.
    updateGeometry();
    update();
}

int ShiftArrowText::heightForWidth(int width) const {
    // This changes the width of the shared document. paintEvent sets the document back to the real
    // width before drawing.
    m_document->setTextWidth(width);
    return static_cast<int>(std::ceil(m_document->size().height()));
}

QSize ShiftArrowText::sizeHint() const {
    // The paragraph prefers 360 px and can narrow to 120 px, growing in height as it wraps.
    const int width = 360;
    return QSize(width, heightForWidth(width));
}

QSize ShiftArrowText::minimumSizeHint() const {
    return QSize(120, heightForWidth(120));
}

void ShiftArrowText::paintEvent(QPaintEvent*) {
    // Restores the real width, since a heightForWidth query may have left a different one.
    m_document->setTextWidth(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // A fallback text colour; the runs already carry their own foreground of the same white.
    context.palette.setColor(QPalette::Text, white(0.54));
    m_document->documentLayout()->draw(&painter, context);
}

void ShiftArrowText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        build();
    QWidget::changeEvent(event);
}

QWidget* shiftArrowText(QWidget* parent) {
    return new ShiftArrowText(parent);
}

// --- Measuring and step faces.

double measuredTextWidth(const QWidget* context, const QString& text, const QFont& style) {
    // The platform asks for no bold text on the desktop, so the style stays as given.
    const QFont font = merged(context, style);
    // The key joins text, font key and scale with a control character between them, so two
    // different triples cannot produce the same key.
    const QString key = text + QChar(0x1F) + font.key() + QChar(0x1F) + QString::number(kReaderTextScale);
    auto& table = widths();
    const auto found = table.constFind(key);
    if (found != table.constEnd())
        return *found;
    // Widths are stored already multiplied by the reader's text scale, which is 1 here.
    const double width = QFontMetricsF(font).horizontalAdvance(text) * kReaderTextScale;
    table.insert(key, width);
    return width;
}

// The width is the number's width, plus a 3 px gap, plus the arrow's 7.2 (0.8 × 9). The height is
// the larger of the font's line height and the 9 px arrow. Step -50 and step 50 measure the same.
QSizeF stepFaceSize(const QWidget* context, int step) {
    const QString number = QString::number(std::abs(static_cast<long long>(step)));
    const double arrow = kStepArrowSize * kReaderTextScale;
    const double textHeight = QFontMetricsF(merged(context, valueStyle())).height();
    return QSizeF(measuredTextWidth(context, number, valueStyle()) + kArrowGap + 0.8 * arrow,
                  std::max(textHeight, arrow));
}

void paintStepFace(QPainter& painter, const QWidget* context, const QRectF& rect, int step,
                   const QColor& color) {
    const QString number = QString::number(std::abs(static_cast<long long>(step)));
    const QFont font = merged(context, valueStyle());
    const QSizeF face = stepFaceSize(context, step);
    const double arrowHeight = kStepArrowSize * kReaderTextScale;
    const double arrowWidth = 0.8 * arrowHeight;
    const double textWidth = measuredTextWidth(context, number, valueStyle());
    // The face is centred horizontally within `rect`, and the arrow vertically; the text spans the
    // full height and is centred by alignment.
    double x = rect.left() + (rect.width() - face.width()) / 2;
    const double arrowTop = rect.top() + (rect.height() - arrowHeight) / 2;
    // Built at x = 0 and translated into place in whichever order the step's sign calls for.
    const QRectF textRect(0, rect.top(), textWidth, rect.height());
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    if (step < 0) {
        paintShiftArrow(painter, QRectF(x, arrowTop, arrowWidth, arrowHeight), true, color);
        painter.drawText(textRect.translated(x + arrowWidth + kArrowGap, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         number);
    } else {
        // Step 0 takes this branch: the number comes first, then a right-pointing arrow.
        painter.drawText(textRect.translated(x, 0), Qt::AlignLeft | Qt::AlignVCenter, number);
        paintShiftArrow(painter, QRectF(x + textWidth + kArrowGap, arrowTop, arrowWidth, arrowHeight), false,
                        color);
    }
    painter.restore();
}

namespace {

// A step button's rounded background: white at 8 %, more while hovered or pressed.
void paintButtonShape(QPainter& painter, const QRectF& rect, bool hovered, bool pressed, bool enabled) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Pressed outranks hovered; a disabled button stays at 4 % whatever the mouse does.
    double alpha = 0.08;
    if (enabled && pressed)
        alpha = 0.20;
    else if (enabled && hovered)
        alpha = 0.14;
    painter.setBrush(white(enabled ? alpha : 0.04));
    painter.drawRoundedRect(rect, kButtonRadius, kButtonRadius);
    painter.restore();
}

QSizeF stepButtonSize(const QWidget* context, int step) {
    const QSizeF face = stepFaceSize(context, step);
    // The face plus 8 px padding on each side horizontally and 6 px vertically, so a face W × H
    // becomes (W + 16) × (H + 12).
    return QSizeF(face.width() + 2 * kButtonPadX, face.height() + 2 * kButtonPadY);
}

} // namespace

ShiftStepButton::ShiftStepButton(const QString& hintName, int step, QWidget* parent)
    : QAbstractButton(parent), m_step(step) {
    // The same sentence serves as the tooltip and as the name read aloud.
    setToolTip(shiftStepHint(hintName, step));
    setAccessibleName(shiftStepHint(hintName, step));
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes entering and leaving repaint, so underMouse() is current in paintEvent.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ShiftStepButton::sizeHint() const {
    const QSizeF size = stepButtonSize(this, m_step);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void ShiftStepButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintButtonShape(painter, QRectF(rect()), underMouse(), isDown(), isEnabled());
    // The face dims to 38 % white while the button is disabled.
    paintStepFace(painter, this, QRectF(rect()), m_step, white(isEnabled() ? 0.87 : 0.38));
}

// --- The row.

ShiftRow::ShiftRow(Config config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets a layout ask how tall the row becomes once it is scaled down to a
    // narrower width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Mouse tracking delivers moves without a pressed button, which keeps hover and cursor up to
    // date.
    setMouseTracking(true);
    relayout();
}

void ShiftRow::setValueMs(int valueMs) {
    // An unchanged value skips the relayout; the tooltip setter needs none at all, because
    // tooltips are read at hover time.
    if (valueMs == m_config.valueMs)
        return;
    m_config.valueMs = valueMs;
    relayout();
}

void ShiftRow::setZeroLabel(const QString& zeroLabel) {
    if (zeroLabel == m_config.zeroLabel)
        return;
    m_config.zeroLabel = zeroLabel;
    relayout();
}

void ShiftRow::setResetTooltip(const QString& resetTooltip) {
    m_config.resetTooltip = resetTooltip;
}

QString ShiftRow::valueText() const {
    return shiftWords(m_config.valueMs, m_config.zeroLabel);
}

QColor ShiftRow::valueColor() const {
    // Amber marks a shift that is in effect; 0 shows in the dim grey.
    return m_config.valueMs != 0 ? MeaningColors::amber : white(0.54);
}

// Places the pieces from left to right starting at x = 0: icon, label, the negated steps, the
// value, then the steps in reverse order. Each piece adds its gap after itself. With the default
// steps {50, 10}, this yields -50, -10, value, +10, +50.
void ShiftRow::relayout() {
    m_pieces.clear();
    const QFont labelFont = merged(this, pixelFont(kLabelPx));
    double x = 0;
    double height = 0;

    if (!m_config.icon.isNull()) {
        m_pieces.push_back({Kind::icon, 0, QRectF(x, 0, kIconSize, kIconSize)});
        x += kIconSize + kIconGap;
        height = std::max(height, kIconSize);
    }

    if (!m_config.label.isEmpty()) {
        // A caption of several words is held to its widest word, so that it breaks into one word
        // per line and keeps the row narrow.
        double labelWidth = measuredTextWidth(this, m_config.label, pixelFont(kLabelPx));
        if (m_config.label.contains(QLatin1Char(' '))) {
            double widest = 0;
            for (const QString& word : m_config.label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                widest = std::max(widest, measuredTextWidth(this, word, pixelFont(kLabelPx)));
            // With the full text 70 wide and words of 40 and 28, the label becomes 41 wide, so
            // each word wraps onto its own line.
            labelWidth = std::min(labelWidth, widest + 1);
        }
        // Lays out only to count lines and sum their heights. paintEvent repeats the same wrap
        // with the same font and m_labelWidth, so the two must stay in step.
        QTextLayout layout(m_config.label, labelFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        double labelHeight = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(labelWidth);
            labelHeight += line.height();
            ++lines;
        }
        layout.endLayout();
        m_labelWidth = labelWidth;
        // A label that produced no line still counts as one.
        m_labelLines = std::max(lines, 1);
        m_pieces.push_back({Kind::label, 0, QRectF(x, 0, labelWidth, labelHeight)});
        x += labelWidth + kLabelGap;
        height = std::max(height, labelHeight);
    }

    auto addStep = [&](int step) {
        const QSizeF size = stepButtonSize(this, step);
        m_pieces.push_back({Kind::step, step, QRectF(QPointF(x, 0), size)});
        x += size.width() + kButtonGap;
        height = std::max(height, size.height());
    };
    for (int step : m_config.steps)
        addStep(-step);
    // The gap after the last left button becomes kValueGap instead of kButtonGap.
    x += kValueGap - kButtonGap;

    // The value keeps the width of the widest three-digit text, so that the row does not jump
    // while it changes; a longer value takes what it needs.
    const double reserved = measuredTextWidth(this, QStringLiteral("раньше на 888 мс"), valueStyle()) + 2;
    // The value box is the wider of the reserved text and the current text, plus 6 px on each
    // side.
    const double valueWidth =
        std::max(reserved, measuredTextWidth(this, valueText(), valueStyle())) + 2 * kValuePadX;
    // The same vertical padding as the step buttons, so the value lines up with them.
    const double valueHeight = QFontMetricsF(merged(this, valueStyle())).height() + 2 * kButtonPadY;
    m_pieces.push_back({Kind::value, 0, QRectF(x, 0, valueWidth, valueHeight)});
    x += valueWidth + kValueGap;
    height = std::max(height, valueHeight);

    // Walking the steps backwards mirrors the left side: +10 next to the value, +50 at the far
    // end.
    for (auto it = m_config.steps.crbegin(); it != m_config.steps.crend(); ++it)
        addStep(*it);
    // Removes the gap added after the last piece, so the natural width ends at its right edge.
    x -= kButtonGap;

    for (Piece& piece : m_pieces)
        piece.rect.moveTop((height - piece.rect.height()) / 2);
    // m_natural drives scale, origin, sizeHint and heightForWidth.
    m_natural = QSizeF(x, height);
    updateGeometry();
    update();
}

double ShiftRow::scale() const {
    if (m_natural.width() <= 0 || m_natural.height() <= 0)
        return 1;
    // The row shrinks uniformly and never grows: natural 400 × 40 in a 300 × 40 widget gives 0.75.
    // An empty natural size yields 1 instead of a division by zero.
    return std::min({1.0, width() / m_natural.width(), height() / m_natural.height()});
}

QPointF ShiftRow::origin() const {
    const double s = scale();
    // Centres the scaled row: in that 300 × 40 widget, the 300 × 30 content sits at (0, 5).
    return QPointF((width() - m_natural.width() * s) / 2, (height() - m_natural.height() * s) / 2);
}

QRectF ShiftRow::toWidget(const QRectF& natural) const {
    const double s = scale();
    const QPointF o = origin();
    return QRectF(o.x() + natural.left() * s, o.y() + natural.top() * s, natural.width() * s,
                  natural.height() * s);
}

QRectF ShiftRow::valueRect() const {
    // The first value piece, mapped to widget coordinates; an empty rect if there is none.
    for (const Piece& piece : m_pieces)
        if (piece.kind == Kind::value)
            return toWidget(piece.rect);
    return {};
}

QRectF ShiftRow::stepRect(int step) const {
    // The step is signed: -50 finds the outer left button.
    for (const Piece& piece : m_pieces)
        if (piece.kind == Kind::step && piece.step == step)
            return toWidget(piece.rect);
    return {};
}

// The first piece containing the point decides. A step is always tappable, the value only while it
// is not 0, and the icon or label stops the search with -1. The index is only valid until the next
// relayout.
int ShiftRow::tappableAt(const QPointF& point) const {
    for (int i = 0; i < static_cast<int>(m_pieces.size()); ++i) {
        const Piece& piece = m_pieces[static_cast<std::size_t>(i)];
        if (!toWidget(piece.rect).contains(point))
            continue;
        if (piece.kind == Kind::step)
            return i;
        if (piece.kind == Kind::value && m_config.valueMs != 0)
            return i;
        return -1;
    }
    return -1;
}

QString ShiftRow::toolTipAt(const QPointF& point) const {
    const int at = tappableAt(point);
    if (at < 0)
        return {};
    const Piece& piece = m_pieces[static_cast<std::size_t>(at)];
    // Only steps and a non-zero value get here, so the value gets the reset tooltip.
    return piece.kind == Kind::step ? shiftStepHint(m_config.hintName, piece.step) : m_config.resetTooltip;
}

QSize ShiftRow::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(m_natural.width())),
                 static_cast<int>(std::ceil(m_natural.height())));
}

QSize ShiftRow::minimumSizeHint() const {
    // Zero lets layouts squeeze the row as far as they like; scale handles any size.
    return QSize(0, 0);
}

int ShiftRow::heightForWidth(int width) const {
    if (m_natural.width() <= 0)
        return static_cast<int>(std::ceil(m_natural.height()));
    // The height follows the width's ratio, capped at 1: natural 400 × 40 at width 200 gives 20.
    const double s = std::min(1.0, width / m_natural.width());
    return static_cast<int>(std::ceil(m_natural.height() * s));
}

void ShiftRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPointF o = origin();
    // Translating and then scaling the painter lets pieces be drawn at their natural rectangles,
    // matching the toWidget mapping used for hit tests.
    painter.translate(o);
    painter.scale(scale(), scale());
    for (int i = 0; i < static_cast<int>(m_pieces.size()); ++i) {
        const Piece& piece = m_pieces[static_cast<std::size_t>(i)];
        const bool hovered = i == m_hovered;
        const bool pressed = i == m_pressed;
        switch (piece.kind) {
        case Kind::icon:
            // The icon is always drawn in its Disabled mode.
            m_config.icon.paint(&painter, piece.rect.toAlignedRect(), Qt::AlignCenter, QIcon::Disabled);
            break;
        case Kind::label: {
            // Redoes relayout's wrap with the same font and width, stacking the lines from y = 0.
            QTextLayout layout(m_config.label, merged(this, pixelFont(kLabelPx)));
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            double y = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(m_labelWidth);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            painter.setPen(white(0.54));
            layout.draw(&painter, piece.rect.topLeft());
            break;
        }
        case Kind::step:
            paintButtonShape(painter, piece.rect, hovered, pressed, true);
            paintStepFace(painter, this, piece.rect, piece.step, white(0.87));
            break;
        case Kind::value:
            // The value gets a button background only while it can reset and the pointer is on it.
            if (m_config.valueMs != 0 && (hovered || pressed))
                paintButtonShape(painter, piece.rect, hovered, pressed, true);
            painter.setFont(merged(this, valueStyle()));
            painter.setPen(valueColor());
            painter.drawText(piece.rect, Qt::AlignCenter | Qt::TextSingleLine, valueText());
            break;
        }
    }
}

void ShiftRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Remembers the piece under the press, or -1 if there is none; other buttons go to QWidget.
    m_pressed = tappableAt(event->position());
    update();
}

void ShiftRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // The press is cleared first, so the highlight goes away even when no tap results.
    const int pressed = std::exchange(m_pressed, -1);
    update();
    // Releasing off the pressed piece, or on a different one, cancels the tap.
    if (pressed < 0 || tappableAt(event->position()) != pressed)
        return;
    // Copied by value, because a callback that sets a new value leads to relayout, which clears
    // m_pieces.
    const Piece piece = m_pieces[static_cast<std::size_t>(pressed)];
    if (piece.kind == Kind::step) {
        if (m_config.onNudge)
            m_config.onNudge(piece.step);
    } else if (piece.kind == Kind::value && m_config.onReset) {
        m_config.onReset();
    }
}

void ShiftRow::mouseMoveEvent(QMouseEvent* event) {
    // Cursor and repaint change only when the tappable piece under the pointer changes.
    const int hovered = tappableAt(event->position());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        setCursor(hovered >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ShiftRow::leaveEvent(QEvent* event) {
    // Leaving the widget drops the hover highlight, because no move events arrive outside it.
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

bool ShiftRow::event(QEvent* event) {
    // Tooltips come from the piece under the pointer. An empty tip hides any shown tooltip and
    // ignores the event. Both paths return true, so QWidget's own tooltip handling never runs.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void ShiftRow::changeEvent(QEvent* event) {
    // Every measurement depends on the widget's font, so a font change rebuilds the pieces and the
    // natural size.
    if (event->type() == QEvent::FontChange)
        relayout();
    QWidget::changeEvent(event);
}

} // namespace kiv

#include "shiftrow.moc"
