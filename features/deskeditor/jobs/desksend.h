#pragma once

#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/jobs/deskjobservices.h"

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
QCoro::Task<void> deskSendToPhone(QWidget* context, DeskJobServices services, std::shared_ptr<DeskProject> project);

} // namespace kiv
