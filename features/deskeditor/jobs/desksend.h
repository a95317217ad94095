#pragma once

#include "core/package/kivmanifest.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/jobs/deskjobservices.h"
#include "features/deskeditor/jobs/desksenddialog.h"
#include "features/deskeditor/jobs/deskworkerjob.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace kiv {

// Packs `project` into one .kiv file for the phone: checks that the phone can read its notes,
// lets the user tick the tracks, asks where to save, packs in the worker and says where the file
// went. Gives the project an identity on its first send and raises its revision on every send
// that gets past the save dialog, without marking it unsaved; nothing else of it changes. Does
// nothing while another send runs. Completes when the flow has ended, after its last message has
// been closed. UI thread only.
QCoro::Task<void> deskSendToPhone(QWidget* context, DeskJobServices services,
                                  std::shared_ptr<DeskProject> project);

// The suggested file name: "artist - title.kiv" made safe, "Без названия" without a title.
QString deskKivFileName(const DeskProject& project);

// The package's head. Gives the project a uid when it has none and raises its revision.
KivManifest deskKivHead(DeskProject& project);

// The package's parts: the song's three files, a copy of project.json that lists only the
// chosen tracks, and the chosen tracks' files as audio/1.<ext>, audio/2.<ext>, ...
QList<KivSource> deskKivSources(const DeskProject& project, const DeskArtifacts& artifacts,
                                const QList<DeskSendTrack>& chosen);

// Packs the parts in kiv-worker into a temporary file and places it at `targetPath`; answers
// where it ended up. Throws DeskExportFailure or DeskExportCancelled; its temporary files are
// gone when it ends.
class DeskSendJob : public DeskWorkerJob {
    Q_OBJECT

public:
    DeskSendJob(QString targetPath, KivManifest manifest, QList<KivSource> sources,
                const DeskJobServices& services);

    QCoro::Task<QString> run();

private:
    QCoro::Task<QString> pack(QString output, QString marker);

    QString m_targetPath;
    KivManifest m_manifest;
    QList<KivSource> m_sources;
    QString m_temporaryFolder;
};

} // namespace kiv
