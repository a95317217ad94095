#pragma once

#include "core/audio/mediaservice.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/jobs/deskjobservices.h"
#include "features/deskeditor/jobs/deskworkerjob.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

class QWidget;

namespace kiv {

// Saves `track` with the editor's current key (`semitones`) and tempo factor baked in, as m4a or
// WAV at a place the user chooses. `trackPaths` are the files of all the project's tracks, which
// the result must not overwrite. Does nothing at key 0 and tempo exactly 1, or while another
// export runs. Completes when the flow has ended, after its last message has been closed; every
// problem is told in a dialog of the screen of `context`. UI thread only.
QCoro::Task<void> exportTrackAs(QWidget* context, DeskJobServices services, QStringList trackPaths,
                                DeskTrack track, int semitones, double tempo);

// The two forms of a saved track; the question starts on m4a.
enum class DeskExportFormat { m4a, wav };
QString deskExportExtension(DeskExportFormat format); // "m4a", "wav"

// Where a saved track ended up and what happened on the way.
struct DeskExportResult {
    QString path;                      // where the file ended up
    double gainDb = 0;                 // how far the level was lowered against clipping
    std::optional<QString> m4aError;   // why a WAV was saved instead of the m4a
    std::optional<QString> busyTarget; // the requested path, when the file went beside it
};

// Decodes the track, stretches and re-pitches it in kiv-worker, compresses it when m4a was
// chosen, and places it at `targetPath`. Throws DeskExportFailure or DeskExportCancelled; its four
// temporary files are gone when it ends. Decoding and compressing run to their end before a
// cancel takes effect.
class DeskExportJob : public DeskWorkerJob {
    Q_OBJECT

public:
    DeskExportJob(QString targetPath, DeskExportFormat format, QString sourcePath, MediaInfo info,
                  int semitones, double tempo, const DeskJobServices& services);

    QCoro::Task<DeskExportResult> run();

private:
    QCoro::Task<DeskExportResult> steps(QString in, QString out, QString m4a, QString marker);

    QString m_targetPath;
    DeskExportFormat m_format;
    QString m_sourcePath;
    MediaInfo m_info;
    int m_semitones;
    double m_tempo;
    MediaService* m_media;
    QString m_temporaryFolder;
};

// Asks the form of the saved track: answers the chosen format, or none when cancelled. Sizes and
// lengths show only when `durSec` is above 0.
QCoro::Task<std::optional<DeskExportFormat>> deskAskExportFormat(QWidget* context, QString trackName,
                                                                 int semitones, double durSec,
                                                                 double m4aBytes, double outSec, double tempo,
                                                                 double wavBytes);

// The export's texts, with a decimal comma where there are decimals.
namespace DeskExportTexts {
QString dec(int digits, double x);
QString dur(double seconds);  // rounded to whole seconds: 185 -> "3:05"
QString tempo(double factor); // "×0,85"
QString semis(int n);         // "+2 полут.", "−2 полут." (U+2212)
// The suggested file stem: the track's name made safe for file names, then "-2пт" and "0.90x".
QString defaultStem(const QString& name, int semitones, double tempo);
// `path` with its extension (if any) replaced by ".wav".
QString withExt(const QString& path);
} // namespace DeskExportTexts

} // namespace kiv
