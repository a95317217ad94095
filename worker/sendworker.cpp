/*
 * Packs a song for the "send" job: reads five positional arguments, writes the package through
 * KivWriter::writeSync and answers with one final message. The writer's progress callback goes
 * through a Reporter, which both sends progress and throws WorkerCancelled when the cancel marker
 * appears. Every failure or cancellation path deletes the partly written output before answering.
 */
#include "sendworker.h"

#include "core/base/clocksource.h"
#include "core/package/kivwire.h"
#include "core/package/kivwriter.h"

#include <QDateTime>
#include <QFile>

namespace kiv::worker {

void sendWorker(const Json& arguments, const Send& send) {
    using namespace WorkerWire;
    const QString output = stringArgument(arguments, 0);
    const QString marker = stringArgument(arguments, 1);
    const KivManifest head = KivWire::headFromJson(objectArgument(arguments, 2));
    const QList<KivSource> sources = KivWire::sourcesFromJson(arrayArgument(arguments, 3));
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(integerArgument(arguments, 4)).toLocalTime();

    // AtEnd::always lets the report of fraction 1 go out even when it comes within 200 ms of the
    // previous one.
    Reporter reporter(*systemClockSource(), marker, send, Reporter::AtEnd::always);
    const auto dropOut = [&output] { QFile::remove(output); };
    try {
        KivWriter::writeSync(output, head, sources, modified,
                             [&reporter](double fraction) { reporter.report(fraction); });
        send(done());
    } catch (const WorkerCancelled&) {
        dropOut();
        // Both kinds of cancellation get the same answer.
        send(cancelled());
    } catch (const KivCancelled&) {
        dropOut();
        send(cancelled());
    } catch (const UserError& error) {
        dropOut();
        send(failed(error.message()));
    } catch (const std::exception& error) {
        dropOut();
        send(failed(failureText(error)));
    }
}

} // namespace kiv::worker
