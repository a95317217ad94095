// The editor's operations that reach beyond the grid: saving, the trial, leaving.
#include "deskeditorscreen.h"

namespace kiv {

// Ctrl+S and Ctrl+T are the editor's own wherever the focus is; until the screen saves and
// starts trials they are taken and do nothing, so that no field reads them as text.
void DeskEditorScreen::requestSave() {}
void DeskEditorScreen::requestTest() {}

} // namespace kiv
