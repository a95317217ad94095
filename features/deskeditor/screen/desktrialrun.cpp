#include "desktrialrun.h"

#include "core/ui/navigator.h"
#include "core/ui/theme.h"

#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kiv {

namespace {

// What the exit page shows in the moment between the practice screen's pop and the outer page's.
constexpr QRgb kExitColor = 0xFF0E1116;

// The bottom page of the trial's navigator. It shows nothing but its colour and, once the page
// above it is popped, closes the outer page: after the current work, since the pop that
// uncovered it is still under way.
class TrialExitPage : public QWidget {
public:
    TrialExitPage(Navigator& inner, QWidget* outer) : m_outer(outer) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&inner, &Navigator::poppedTo, this, [this](QWidget* top) {
            if (top == this)
                onPoppedNext();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(kExitColor)); }

private:
    void onPoppedNext() {
        const QPointer<QWidget> outer = m_outer;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [outer] {
                if (!outer)
                    return;
                Navigator* navigator = qobject_cast<Navigator*>(outer->parentWidget());
                if (!navigator || !navigator->isShown(outer))
                    return;
                if (navigator->top() == outer)
                    navigator->pop();
                else
                    navigator->remove(outer);
            },
            Qt::QueuedConnection);
    }

    QPointer<QWidget> m_outer;
};

} // namespace

SongScreenFields deskTrialScreenFields(const DeskTrial& trial) {
    SongScreenFields fields;
    fields.title = trial.title;
    fields.songId = trial.songId;
    fields.song = trial.song;
    fields.speed = trial.speed;
    fields.difficulty = Difficulty::medium();
    fields.transpose = trial.transpose;
    fields.tempoScale = trial.tempoScale;
    fields.noteOffsetSec = trial.noteOffsetSec;
    fields.defaultNoteOffsetSec = trial.noteOffsetSec;
    fields.txtBpm = trial.txtBpm;
    fields.lyrics = trial.lyrics;
    if (trial.backing) {
        fields.backingPath = trial.backing->path;
        fields.backingName = trial.backing->name;
        fields.backingVolume = trial.backing->volume;
    }
    fields.keyShiftSemis = 0;
    fields.trial = true;
    return fields;
}

SongScreen* deskTrialScreen(const DeskTrial& trial, const SongScreenServices& services) {
    return new SongScreen(deskTrialScreenFields(trial), services);
}

QCoro::Task<void> openDeskTrial(QWidget* context, DeskTrial trial, SongScreenServices services) {
    Navigator* editor = Navigator::of(context);
    if (!editor)
        co_return;
    auto* outer = new QWidget;
    buildAppTheme().applyTo(outer);
    outer->setAutoFillBackground(true);
    auto* fill = new QVBoxLayout(outer);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* inner = new Navigator;
    fill->addWidget(inner);
    inner->setHome(new TrialExitPage(*inner, outer));
    QCoro::Task<QVariant> shown = editor->push(outer);
    // The practice screen goes on once the outer page is in the window, so that it starts in the
    // practice theme and finds its navigator.
    QCoro::Task<QVariant> screen = inner->push(deskTrialScreen(trial, services));
    Q_UNUSED(screen);
    co_await shown;
}

} // namespace kiv
