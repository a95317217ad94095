#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>

#include <functional>
#include <vector>

class QPainter;
class QSlider;

// Small widgets shared by the practice run's sheets, panels and screens, in the practice theme's
// manner. UI thread only.
namespace kiv {

// A rounded chip: a choice (one of a group selected), a filter (each toggles) or a plain fact
// that does not react. Drawn by itself in the theme of its place.
class Chip : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { choice, filter, fact };

    Chip(const QString& text, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // A choice or filter chip shows whether it is selected (`isChecked`); tapping a filter chip
    // toggles it, tapping a choice chip only reports the tap (`clicked`).
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    void setBorderColor(const QColor& color) {
        m_border = color;
        update();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    Kind m_kind;
    QColor m_border;
};

// A round icon button with a tooltip. Like a toolbar's buttons it takes the keyboard focus only
// from Tab, never from a click, and shows a ring while it holds it.
class RoundIconButton : public QToolButton {
    Q_OBJECT

public:
    RoundIconButton(const QIcon& icon, const QString& toolTip, int diameter = 36, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
};

// A box with a rounded outline (and an optional fill) around its layout.
class OutlinedBox : public QWidget {
    Q_OBJECT

public:
    OutlinedBox(const QColor& border, const QColor& fill = Qt::transparent, int radius = 10,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_border;
    QColor m_fill;
    int m_radius;
};

// White at `alpha` (0..1): the practice theme's texts, icons and lines are all shades of it.
QColor white(double alpha);

// The round halo of a round button under the pointer or pressed, over the button's whole rect.
void paintRoundHover(QPainter& painter, const QAbstractButton& button);
// The ring of a round button that holds the keyboard focus, 2 px in the theme's primary colour
// just inside its rect: whatever brought the focus there, the key that would press the button is
// never a surprise.
void paintRoundFocus(QPainter& painter, const QAbstractButton& button);

// A plain text label in `pixels`, `weight` and `color`, word-wrapped.
QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, const QColor& color,
                  QWidget* parent = nullptr);

// A volume row: an optional label, a speaker icon, a slider over 0..1 and the value as a whole
// percentage. Moving the slider reports the new volume at once; setting the value from outside
// reports nothing.
class VolumeRow : public QWidget {
    Q_OBJECT

public:
    VolumeRow(const QString& label, double volume, std::function<void(double)> onChanged,
              QWidget* parent = nullptr);

    double volume() const { return m_volume; }
    void setVolume(double volume);
    QString percentText() const;
    QSlider* slider() const { return m_slider; }

private:
    void display(double volume);

    std::function<void(double)> m_onChanged;
    double m_volume;
    QSlider* m_slider;
    QLabel* m_percent;
};

} // namespace kiv
