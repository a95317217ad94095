#pragma once

#include "features/deskeditor/screen/deskenvironment.h"

#include <QWidget>

namespace kiv {

class DeskMenuBar;
class ThemedButton;

// The first screen: the menu bar in its home form and the four ways into the work (a new
// project, a song folder, a saved project, a song folder sent to the phone). It holds no project
// and stays at the bottom of the navigator; editors are pushed over it. Its exit-request hook
// keeps the window open while a long job's progress dialog is showing. UI thread only.
class DeskHomeScreen : public QWidget {
    Q_OBJECT

public:
    explicit DeskHomeScreen(DeskEnvironment environment, QWidget* parent = nullptr);

    DeskMenuBar* menuBar() const { return m_menuBar; }
    // "Новый проект", "Открыть папку песни", "Открыть проект", "Отправить песню на телефон".
    const std::vector<ThemedButton*>& buttons() const { return m_buttons; }

private:
    DeskEnvironment m_environment;
    DeskMenuBar* m_menuBar;
    std::vector<ThemedButton*> m_buttons;
};

} // namespace kiv
