/*
 * Picks the Russian word for an octave shift: "октаву" for one up or down, the two-octave phrase
 * for any other count.
 */
#include "deskoctavetexts.h"

namespace kiv {

QString octavesWord(int k) { return k == 1 || k == -1 ? QStringLiteral("октаву") : QStringLiteral("две октавы"); }

} // namespace kiv
