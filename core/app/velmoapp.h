#pragma once

#include <QWidget>

#include <functional>

namespace kiv {

class Navigator;

// The root view: the application shell in the root dark theme (seed 0xFF3B5BDB), with one
// navigator whose home page the caller makes. It holds no state of its own.
class VelmoApp : public QWidget {
    Q_OBJECT

public:
    using HomeFactory = std::function<QWidget*()>;

    // Without a factory the navigator opens on an empty page.
    explicit VelmoApp(const HomeFactory& home = {}, QWidget* parent = nullptr);

    static QString title() { return QStringLiteral("kiv-editor"); }
    Navigator& navigator() const { return *m_navigator; }

private:
    Navigator* m_navigator;
};

} // namespace kiv
