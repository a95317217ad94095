#include "mpvplayerfactory.h"

namespace kiv {

MpvPlayerFactory::MpvPlayerFactory(QString libraryFileName) : m_libraryFileName(std::move(libraryFileName)) {}

void MpvPlayerFactory::load() { m_library = &MpvLibrary::load(m_libraryFileName); }

} // namespace kiv
