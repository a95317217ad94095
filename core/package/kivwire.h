#pragma once

#include "core/base/json.h"
#include "core/package/kivmanifest.h"

#include <QList>

// The song package's inputs as they travel from the send job to its worker process: the head as
// its own manifest JSON, every part as an object with its bytes in base64 or its file's path.
// Reading checks every value's type and throws std::invalid_argument on anything else.
namespace kiv::KivWire {

Json sourceToJson(const KivSource& source);
KivSource sourceFromJson(const Json& json);

Json sourcesToJson(const QList<KivSource>& sources);
QList<KivSource> sourcesFromJson(const Json& json);

// The head back from KivManifest::toJson; its files are not read.
KivManifest headFromJson(const Json& json);

} // namespace kiv::KivWire
