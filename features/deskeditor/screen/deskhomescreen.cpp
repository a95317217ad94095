/*
 * Builds the home screen: the menu bar in its home form, a one-pixel divider, and a scrollable,
 * centred column. The column holds a title, two explanatory paragraphs and a row of four action
 * buttons. Each button starts one DeskActions coroutine detached, passing this widget and the
 * environment copied in at construction. An ExitHook set up in the constructor answers close
 * requests through answerExit, using the environment's exportHoldsExit callback. The buttons are
 * stored in m_buttons in the order of the entries table, so callers can reach them by position.
 */
#include "deskhomescreen.h"

#include "core/base/tasks.h"
#include "core/ui/exithooks.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "core/ui/wraprow.h"
#include "features/deskeditor/screen/deskactions.h"
#include "features/deskeditor/screen/deskicons.h"
#include "features/deskeditor/screen/deskmenubar.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace kiv {

namespace {

// The text column never grows wider than this; in a wider window, the stretches on both sides take
// the extra space.
constexpr int kColumnMaxWidth = 720;

// The exit is cancelled only when the callback is set and returns true; an empty std::function or
// a false result lets the window close. Nothing is awaited, so the task finishes at once.
QCoro::Task<ExitAnswer> answerExit(std::function<bool()> exportHoldsExit) {
    // A job's progress dialog that holds the window has already shown why.
    co_return exportHoldsExit&& exportHoldsExit() ? ExitAnswer::cancel : ExitAnswer::exit;
}

// Body text of 15 px with lines 1.5 times the font size apart. Qt's percentage line height is
// a share of the font's own line spacing (about 1.2 times its size), so the height is given in pixels.
constexpr int kParagraphPx = 15;
constexpr double kParagraphLineHeight = 1.5;

// The text is HTML-escaped before it goes into the markup, so characters such as < or & show
// literally. The label wraps, draws white at 70 % opacity and lets the mouse select its text.
QLabel* paragraph(const QString& text) {
    // With the constants above, %1 becomes 15 × 1.5 = 22.5, so each paragraph is styled
    // line-height:22.5px.
    auto* label = new QLabel(QStringLiteral("<p style=\"line-height:%1px\">%2</p>")
                                 .arg(kParagraphPx * kParagraphLineHeight)
                                 .arg(text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(pixelFont(kParagraphPx));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.70f));
    label->setPalette(palette);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// m_environment is declared before m_menuBar, so the menu bar is built from the environment
// already moved in. False and an empty guard give the bar its home form.
DeskHomeScreen::DeskHomeScreen(DeskEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)),
      m_menuBar(new DeskMenuBar(m_environment, false, {}, this)) {
    const ColorScheme colors = Theme::of(this).colors;
    // The lambda captures a copy of the callback rather than this, so answering an exit never
    // reaches back into the screen.
    new ExitHook(this, [holds = m_environment.exportHoldsExit] { return answerExit(holds); });

    auto* title = new QLabel(QStringLiteral("KIV · Редактор партий"));
    title->setFont(pixelFont(30, QFont::Bold));

    struct Entry {
        QString label;
        ButtonLook look;
        DeskGlyph glyph;
        std::function<void()> action;
    };
    // The order here is the order of m_buttons. Only the first entry is filled; the others are
    // outlined.
    const std::vector<Entry> entries = {
        {QStringLiteral("Новый проект"), ButtonLook::filled, DeskGlyph::plus,
         [this] { startDetached(DeskActions::newProject(this, m_environment)); }},
        {QStringLiteral("Открыть папку песни"), ButtonLook::outlined, DeskGlyph::folder,
         [this] { startDetached(DeskActions::openFolder(this, m_environment)); }},
        {QStringLiteral("Открыть проект"), ButtonLook::outlined, DeskGlyph::folderOpen,
         [this] { startDetached(DeskActions::openProject(this, m_environment)); }},
        {QStringLiteral("Отправить песню на телефон"), ButtonLook::outlined, DeskGlyph::phone,
         [this] { startDetached(DeskActions::sendFolderToPhone(this, m_environment)); }},
    };
    auto* buttons = new WrapRow(12);
    for (const Entry& entry : entries) {
        auto* button = new ThemedButton(entry.label, entry.look);
        // A filled button gets an onPrimary icon so it contrasts with the fill; an outlined button
        // gets a primary icon.
        button->setIcon(
            deskIcon(entry.glyph, entry.look == ButtonLook::filled ? colors.onPrimary : colors.primary));
        // Tab reaches the buttons, but a mouse click does not move focus to them.
        button->setFocusPolicy(Qt::TabFocus);
        // With this as the context object, the connection is dropped when the screen is destroyed.
        connect(button, &QPushButton::clicked, this, entry.action);
        buttons->addWidget(button);
        m_buttons.push_back(button);
    }

    auto* column = new QWidget;
    column->setMaximumWidth(kColumnMaxWidth);
    auto* texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(title);
    texts->addSpacing(6);
    texts->addWidget(paragraph(QStringLiteral(
        "Рисуй вокальную партию под mp3-дорожки, меняй темп и тональность на лету, подписывай слоги прямо на "
        "нотах. "
        "Проект сохраняется папкой «Артист - Название»: .mid, текст, слоги по нотам и аудио.")));
    texts->addSpacing(8);
    texts->addWidget(paragraph(QStringLiteral("На телефон песня переезжает одним файлом .kiv: «Файл → "
                                              "Отправить на телефон» или кнопка ниже. Перешли файл "
                                              "на телефон и открой в KIV: «Добавить» → «Открыть файл .kiv» — "
                                              "ноты, слоги, текст и минус встанут на место "
                                              "сами.")));
    texts->addSpacing(28);
    texts->addLayout(buttons);

    auto* centred = new QWidget;
    auto* centre = new QHBoxLayout(centred);
    centre->setContentsMargins(32, 40, 32, 40);
    centre->addStretch();
    // The large stretch factor lets the column take the width first, up to kColumnMaxWidth. Beyond
    // that, the two empty stretches share the rest equally, which keeps the column centred.
    centre->addWidget(column, 1000);
    centre->addStretch();
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(centred);
    // When the viewport is taller than the content, this stretch keeps the content at the top.
    outer->addStretch();
    auto* scrolled = new QWidget;
    scrolled->setLayout(outer);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the paragraphs re-wrap when the window resizes.
    // Scrolling is needed only when the content is taller than the viewport.
    scroll->setWidgetResizable(true);
    scroll->setWidget(scrolled);
    // Neither the viewport nor the content fills its background, so the screen's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scrolled->setAutoFillBackground(false);

    auto* line = new QWidget;
    line->setFixedHeight(1);
    // Without auto-fill, the widget would not paint its palette's Window colour, and the divider
    // would be invisible.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colors.outlineVariant);
    line->setPalette(palette);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_menuBar);
    page->addWidget(line);
    // The scroll area takes all the remaining height; the menu bar and divider keep their natural
    // heights.
    page->addWidget(scroll, 1);
}

} // namespace kiv
