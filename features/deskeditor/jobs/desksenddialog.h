#pragma once

#include "features/deskeditor/document/deskproject.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class QCheckBox;
class QLabel;

// The track choice of a send: which of the project's audio tracks go into the package.
// UI thread only.
namespace kiv {

class MediaService;

// One project track as the choice offers it, with what its file was when the dialog was made.
struct DeskSendTrack {
    std::shared_ptr<DeskTrack> track;
    bool exists = false;        // an absolute path of an existing regular file
    std::int64_t sizeBytes = 0; // 0 when missing
    // Why the decoding service found no sound in the file ("формат файла не распознан"), or none
    // when it found some or was not asked.
    std::optional<QString> notAudio;

    static DeskSendTrack of(const std::shared_ptr<DeskTrack>& track);
    // `of`, with a file that the phone would take by its extension also probed by `media`: a text
    // file or an empty one named ".mp3" is not audio. `media` is not null.
    static QCoro::Task<DeskSendTrack> probed(MediaService* media, std::shared_ptr<DeskTrack> track);

    // The lower-case text after the last "." of the file's name, unless that dot begins the name.
    QString ext() const;
    // Exists, in a format the phone plays (mp3, wav, m4a, aac, ogg, flac), and is audio.
    bool usable() const;
    // "не аудио: " and why, for a file that holds no sound; none otherwise. The send dialog and
    // the editor's tracks panel say it in these words.
    std::optional<QString> notAudioNote() const;
    // The name the phone shows: the track's trimmed name (else the file's name) ending in its
    // extension, made safe for file names.
    QString phoneName() const;
};

// The choice itself: the ticked tracks, the "without audio" switch, the size and what blocks
// the send.
class DeskSendChoice {
public:
    DeskSendChoice(QList<DeskSendTrack> tracks, std::int64_t baseBytes);

    const QList<DeskSendTrack>& tracks() const { return m_tracks; }
    bool picked(int index) const { return m_picked.count(index) > 0; }
    // A box can change only with audio on and a usable track.
    bool changeable(int index) const;
    void setPicked(int index, bool picked);
    bool noAudio() const { return m_noAudio; }
    // On: nothing is chosen, while the ticks are kept for when it goes off again.
    void setNoAudio(bool on) { m_noAudio = on; }

    // The ticked tracks in project order; none with noAudio.
    QList<DeskSendTrack> chosen() const;
    // The small parts and the chosen files, in bytes.
    std::int64_t total() const;
    // Why the package cannot be made as chosen, or none.
    std::optional<QString> blocker() const;
    // The subtitle of a track's row.
    QString note(int index) const;

private:
    QList<DeskSendTrack> m_tracks;
    std::int64_t m_baseBytes;
    std::set<int> m_picked;
    bool m_noAudio = false;
};

// The content of the send dialog over a choice; it updates itself on every change.
class DeskSendDialog : public QWidget {
    Q_OBJECT

public:
    DeskSendDialog(std::shared_ptr<DeskSendChoice> choice, const std::optional<QString>& lostNotes);

    DeskSendChoice& choice() const { return *m_choice; }
    QCheckBox* noAudioSwitch() const { return m_noAudio; }
    QCheckBox* box(int index) const { return m_boxes.value(index); }
    QLabel* sizeLine() const { return m_size; }

signals:
    void changed();

private:
    void refresh();

    std::shared_ptr<DeskSendChoice> m_choice;
    QCheckBox* m_noAudio = nullptr;
    QList<QCheckBox*> m_boxes;
    QLabel* m_size = nullptr;
};

// Shows the dialog "Отправить на телефон" and answers the chosen tracks, or none when it was
// cancelled.
QCoro::Task<std::optional<QList<DeskSendTrack>>> deskShowSendDialog(QWidget* context,
                                                                    QList<DeskSendTrack> tracks,
                                                                    std::int64_t baseBytes,
                                                                    std::optional<QString> lostNotes);

} // namespace kiv
