/*
 * Randomly damages the golden project and the song text and chart fixtures, then feeds each result
 * to the project reader with artifact building and to the song metadata and chart parsers.
 */
#include "core/music/songchart.h"
#include "core/music/songmeta.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/tests/deskfixtures.h"

#include <gtest/gtest.h>
#include <random>

namespace kiv {
namespace {

using namespace kiv::testing;

// Damaged copies of the fixtures, each read by the readers of outside input: every read either
// succeeds or fails with a message for the user, never with another exception or a crash.
TEST(DeskReadersRobustness, damagedProjectsAndSongTextsReadOrFailWithAUserError) {
    const QByteArray seeds[] = {readAll(fixture("golden-project.json")),
                                readAll(fixture("songfolder/zvezda.txt")),
                                readAll(fixture("songfolder/zvezdachart.txt"))};
    const QByteArray tokens[] = {"null", "\"x\"", "[]",   "{}", "1e999", "-1.5",
                                 "true", "\xFF",  "\r\n", "#",  ",",     " "};
    // A fixed seed makes every run apply the same mutations.
    std::mt19937 rng(20240615);
    // below(n) draws uniformly from 0 to n-1, treating n of 0 as 1 so an empty buffer yields 0.
    const auto below = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(n, 1) - 1)(rng);
    };
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seeds[round % 3];
        // Applies one to three mutations, stopping early once every byte is gone.
        for (int d = 0, n = 1 + static_cast<int>(below(3)); d < n && !bytes.isEmpty(); ++d) {
            const qsizetype at = below(bytes.size());
            switch (below(4)) {
            case 0:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                break;
            case 1:
                // Replaces 0 to 7 bytes at the position with a token, so a zero length inserts it.
                bytes.replace(at, below(8), tokens[below(std::size(tokens))]);
                break;
            case 2:
                bytes.remove(at, 1 + below(16));
                break;
            case 3:
                bytes.truncate(at);
                break;
            }
        }
        // Only JSON objects reach fromJson, and only UserError is caught, so any other exception
        // fails the test.
        if (const std::optional<Json> json = parseJson(bytes); json && json->is_object()) {
            try {
                const DeskProject project = DeskProject::fromJson(*json, QStringLiteral("/songs/x"));
                (void)project.buildArtifacts();
            } catch (const UserError&) {
                ++failures;
            }
        }
        // Every mutated buffer, JSON or not, also goes through the text parsers.
        const QString text = QString::fromUtf8(bytes);
        (void)SongMeta::parse(text);
        (void)SongRepository::parseChart(text);
    }
    EXPECT_GT(failures, 0) << "the mutations must reach the type checks";
}

} // namespace
} // namespace kiv
