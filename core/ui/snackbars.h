#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace kiv {

// The snack bars of a shell: one short message at a time, floating 24 px above the bottom edge,
// centred, at most 600 px wide, in the theme's inverse colours; it never takes input, so clicks
// go through to whatever lies below. A new snack bar replaces the one showing, whose remaining
// time is dropped with it. Each bar hides itself after its own duration, timed on the event loop.
// UI thread only.
class SnackBarHost : public QWidget {
    Q_OBJECT

public:
    // The toolkit's duration for a message that names none.
    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    explicit SnackBarHost(QWidget* parent);

    // The host of the shell that `widget` belongs to, or none.
    static SnackBarHost* of(const QWidget* widget);

    // Shows `text` (plain; line breaks are kept) for `duration`, replacing the bar showing.
    void showSnackBar(const QString& text, std::chrono::milliseconds duration = kDefaultDuration);
    // Removes the bar showing, if any.
    void removeAll();

    bool isShowing() const { return m_bar != nullptr; }
    // The text and the duration of the bar showing; empty and zero when none is.
    QString text() const;
    std::chrono::milliseconds duration() const { return m_bar ? m_duration : std::chrono::milliseconds(0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QLabel> m_bar;
    std::chrono::milliseconds m_duration{0};
};

} // namespace kiv
