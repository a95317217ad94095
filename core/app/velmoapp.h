#pragma once

#include "core/ui/shell.h"

#include <functional>

namespace kiv {

// The root view: the application shell (navigator, dialogs, snack bars) in the root dark theme
// (seed 0xFF3B5BDB), titled "kiv-editor" for the about dialog, in the toolkit's US English locale
// for numbers; its navigator's home page is made by the caller. It holds no state of its own.
class VelmoApp : public Shell {
    Q_OBJECT

public:
    using HomeFactory = std::function<QWidget*()>;

    // Without a factory the navigator opens on an empty page.
    explicit VelmoApp(const HomeFactory& home = {}, QWidget* parent = nullptr);

    static QString title() { return QStringLiteral("kiv-editor"); }
};

} // namespace kiv
