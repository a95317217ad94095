// settings.json as the app starts from it: the store reads the file and the settings load every
// key from what it read; then a practice run is recorded on top (its sums and the legacy estimate
// read the stored records). The settings write into memory, so that an input costs no disk write.
#include "core/settings/appsettings.h"
#include "fuzzinput.h"
#include "platform/prefs/jsonpreferencesstore.h"
#include "testsupport/memorystore.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const kiv::JsonPreferencesStore file(path);
    kiv::testing::MemoryPreferencesStore store;
    for (const QString& key : file.keys())
        store.setValue(key, *file.value(key));
    kiv::AppSettings settings;
    settings.load(store);
    (void)settings.allRecordsById();
    for (const QString& key : store.keys())
        if (key.startsWith(QStringLiteral("hist:"))) {
            (void)settings.history(key.sliced(5));
            (void)settings.best(key.sliced(5));
        }
    settings.addPracticeTime(125, 1765000000000);
    settings.ensureLegacyEstimate();
    return 0;
}
