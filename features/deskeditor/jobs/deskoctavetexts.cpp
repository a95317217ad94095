/*
 * Builds every Russian user text of the octave check from an OctaveVerdict's counts, with no state
 * of its own. octaveDialogText picks the text by the verdict's kind; the shift texts and
 * octaveTestNotice take the direction and the octave word from the shift truncated to whole
 * octaves. A mixed verdict lists its counts per octave offset and names at most eight bars. A
 * verdict without enough data leaves the switch and gets one of two texts, chosen by whether fewer
 * notes were heard than needed.
 */
#include "features/deskeditor/jobs/deskoctavetexts.h"

#include <QStringList>

namespace kiv {

namespace {

// A mixed verdict names this many bars at most.
constexpr std::size_t kNamedBars = 8;

QString n(int value) {
    return QString::number(value);
}

// The verdict's shift in whole octaves, truncated: -1, -2, 1 or 2 for a shift verdict.
int octavesOf(const OctaveVerdict& verdict) {
    // Integer division truncates toward zero: -24 gives -2, 12 gives 1, and -13 would give -1.
    return verdict.shiftSemitones / 12;
}

} // namespace

// Any k other than 1 or -1 gives the two-octave word, 0 and 3 included.
QString octavesWord(int k) {
    return k == 1 || k == -1 ? QStringLiteral("октаву") : QStringLiteral("две октавы");
}

QString octaveInNotes(int count) {
    // Russian agreement: 1, 21 and 101 take the singular, while 11 and 111 (ending in 11) take the
    // plural, as do 2 to 10.
    const bool one = count % 10 == 1 && count % 100 != 11;
    return n(count) + (one ? QStringLiteral(" ноте") : QStringLiteral(" нотах"));
}

QString octaveWaitText(const QString& trackName) {
    return QStringLiteral("Слушаем вокал «") + trackName + QStringLiteral("»… Обычно это 5–15 с.");
}

std::optional<QString> octaveTestNotice(const OctaveVerdict& verdict, const QString& trackName) {
    if (verdict.kind != OctaveVerdictKind::shift)
        return std::nullopt;
    // A negative k means the voice sits below the notes, so the notice says the notes are higher;
    // the count shown is the verdict's count for that same k, out of all analysed notes.
    const int k = octavesOf(verdict);
    const bool lower = k < 0;
    return QStringLiteral("Похоже, ноты на ") + octavesWord(k) + u' ' +
           (lower ? QStringLiteral("выше") : QStringLiteral("ниже")) + QStringLiteral(" вокала «") +
           trackName + QStringLiteral("» (") + n(verdict.count(k)) + QStringLiteral(" из ") +
           n(verdict.analysed) + QStringLiteral("). Проверь: Правка → «Сверить октаву с вокалом»");
}

OctaveDialogText octaveDialogText(const OctaveVerdict& verdict, const std::vector<std::int64_t>& offBars,
                                  const QString& trackName) {
    const QString analysed = n(verdict.analysed);
    switch (verdict.kind) {
    case OctaveVerdictKind::match:
        return {
            QStringLiteral("Октава партии совпадает с вокалом «") + trackName + QStringLiteral("»: ") +
                n(verdict.count(0)) + QStringLiteral(" из ") + analysed +
                QStringLiteral(" нот, где голос слышен уверенно. Если пробный заход всё равно не засчитывает "
                               "ноты, включи «Файл → Пробный заход: игнорировать октаву»."),
            std::nullopt};
    // The body names the voice's direction relative to the notes, and the action label moves the
    // notes the same way as the voice: for k = -1 the voice is "НИЖЕ" and the button shifts all
    // notes "вниз" by one octave.
    case OctaveVerdictKind::shift: {
        const int k = octavesOf(verdict);
        const bool lower = k < 0;
        const QString w = octavesWord(k);
        const QString partIs = lower ? QStringLiteral("выше") : QStringLiteral("ниже");
        return {
            QStringLiteral("Голос в «") + trackName + QStringLiteral("» звучит на ") + w + u' ' +
                (lower ? QStringLiteral("НИЖЕ") : QStringLiteral("ВЫШЕ")) + QStringLiteral(" нот: так в ") +
                n(verdict.count(k)) + QStringLiteral(" из ") + analysed +
                QStringLiteral(" нот, где он слышен уверенно (совпадают — ") + n(verdict.count(0)) +
                QStringLiteral("). Похоже, партия записана ") + partIs +
                QStringLiteral(", чем поёт исполнитель: на сложности «Средне» и «Сложно» засчитывалось бы "
                               "только пение на ") +
                w + u' ' + partIs + QStringLiteral(" оригинала."),
            QStringLiteral("Сдвинуть все ноты на ") + w + u' ' +
                (lower ? QStringLiteral("вниз") : QStringLiteral("вверх"))};
    }
    case OctaveVerdictKind::mixed: {
        // The match and single-octave counts always appear, even when zero; the two-octave counts
        // are added only when nonzero.
        QStringList parts{QStringLiteral("совпадают ") + n(verdict.count(0)),
                          QStringLiteral("голос ниже на октаву — ") + n(verdict.count(-1)),
                          QStringLiteral("выше на октаву — ") + n(verdict.count(1))};
        if (verdict.count(-2) > 0)
            parts << QStringLiteral("ниже на две октавы — ") + n(verdict.count(-2));
        if (verdict.count(2) > 0)
            parts << QStringLiteral("выше на две октавы — ") + n(verdict.count(2));
        QString hint;
        if (!offBars.empty()) {
            QStringList bars;
            // Only the first kNamedBars bars are listed: with 10 off bars, bars 1 to 8 are named
            // and " и дальше" follows.
            for (std::size_t i = 0; i < offBars.size() && i < kNamedBars; ++i)
                bars << QString::number(offBars[i]);
            hint = QStringLiteral(" Возможно, сдвинута часть партии — такт") +
                   (offBars.size() >= 2 ? QStringLiteral("ы") : QString()) + u' ' +
                   bars.join(QStringLiteral(", ")) +
                   (offBars.size() > kNamedBars ? QStringLiteral(" и дальше") : QString()) +
                   QStringLiteral(". Выдели эти ноты и нажми Shift+↑/↓.");
        }
        return {QStringLiteral("Однозначного ответа нет: из ") + analysed +
                    QStringLiteral(" нот, где голос слышен уверенно, ") + parts.join(QStringLiteral(", ")) +
                    u'.' + hint,
                std::nullopt};
    }
    // Leaves the switch, so this kind is handled by the texts below it.
    case OctaveVerdictKind::notEnoughData:
        break;
    }
    const QString total = n(verdict.totalNotes);
    // Too few notes were heard with confidence; otherwise enough were heard, but too few of them
    // (classified) matched a note's pitch in any octave, which the text blames on timing or key.
    if (verdict.analysed < verdict.needed)
        return {QStringLiteral("Голос уверенно слышен только в ") + octaveInNotes(verdict.analysed) +
                    QStringLiteral(" из ") + total +
                    QStringLiteral(" — этого мало для вывода. Проверь, что «") + trackName +
                    QStringLiteral("» — отдельный вокал и что «Сдвиг нот» (мс) совпадает с минусом."),
                std::nullopt};
    return {QStringLiteral("Голос слышен в ") + octaveInNotes(verdict.analysed) + QStringLiteral(" из ") +
                total + QStringLiteral(", но лишь в ") + n(verdict.classified()) +
                QStringLiteral(
                    " из них высота совпадает с нотой хотя бы в какой-то октаве — этого мало для вывода. "
                    "Проверь «Сдвиг нот» (мс) и BPM: похоже, ноты не совпадают с голосом по времени. "
                    "Или вокал «") +
                trackName + QStringLiteral("» в другой тональности."),
            std::nullopt};
}

} // namespace kiv
