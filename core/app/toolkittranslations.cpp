#include "toolkittranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace kiv {

namespace {

// The one word the toolkit's Russian catalogue leaves in Latin letters: the standard "OK" button
// of its boxes (the picker's "Файл не найден" among them). Asked before the catalogue, so it wins.
class CyrillicOk : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QPlatformTheme") == 0 && qstrcmp(sourceText, "OK") == 0)
            return QStringLiteral("ОК");
        return QString();
    }

    bool isEmpty() const override { return false; }
};

} // namespace

bool loadToolkitTranslations() {
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Russian whatever the system's language: the program's own texts are Russian everywhere, and
    // a picker in the user's system language beside them would be the mix this avoids.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"),
                          QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(new CyrillicOk(translator));
    installed = translator;
    return true;
}

} // namespace kiv
