#include "songnames.h"

#include "core/base/filenames.h"
#include "core/music/songspace.h"

namespace kiv::SongImport {

namespace {

// Longest name kept, in UTF-16 code units; an extension of up to this many characters after its
// "." survives the cut.
constexpr qsizetype kMaxNameLength = 80;
constexpr qsizetype kMaxExtensionLength = 5;

// DEL as well, which Windows would take: these names also go into the package for the phone,
// and none of a song's names carries a control character there.
bool isRefusedInNames(QChar c) {
    return isRefusedInFileName(c) || c == QChar(0x7F);
}

QString foldSpaceRuns(const QString& text) {
    QString folded;
    folded.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (isSongSpace(c)) {
            if (!inRun)
                folded.append(u' ');
            inRun = true;
        } else {
            folded.append(c);
            inRun = false;
        }
    }
    return trimSongSpace(folded);
}

} // namespace

QString safeName(const QString& text) {
    QString name = text;
    for (QChar& c : name)
        if (isRefusedInNames(c))
            c = u'_';
    name = foldSpaceRuns(name);

    if (name.size() > kMaxNameLength) {
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension =
            dot > 0 && name.size() - dot - 1 <= kMaxExtensionLength ? name.sliced(dot) : QString();
        qsizetype keep = kMaxNameLength - extension.size();
        // A cut between the two halves of a surrogate pair would leave half a character, which no
        // file system or ZIP entry name can store as UTF-8.
        if (keep > 0 && name[keep - 1].isHighSurrogate())
            --keep;
        name = trimSongSpaceEnd(QStringView(name).first(keep)) + extension;
    }

    qsizetype begin = 0, end = name.size();
    while (begin < end && (name[begin] == u'.' || name[begin] == u' '))
        ++begin;
    while (end > begin && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    name = name.sliced(begin, end - begin);
    return name.isEmpty() ? QStringLiteral("Песня") : name;
}

} // namespace kiv::SongImport
