/*
 * Converts the UTF-8 text to bytes of the system's encoding and passes them to WriteFileAtomically
 * in one piece; a failure of either step comes back as a sentence naming the path.
 */
#include "files/report_writer.h"

#include "files/atomic_write.h"

#include <QDir>
#include <QStringEncoder>

namespace tolvrin {

QString WriteReport(const QString& path, std::string_view reportText)
{
    const auto failure = [&path](const QString& reason) {
        return QStringLiteral("Cannot write the report %1: %2.").arg(QDir::toNativeSeparators(path), reason);
    };

    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(
        QString::fromUtf8(reportText.data(), static_cast<qsizetype>(reportText.size())));
    // Tested before the write, so a text that cannot be encoded leaves the old report alone.
    if (encoder.hasError()) return failure(QStringLiteral("a text cannot be written in the system's encoding"));

    const QString reason = WriteFileAtomically(path, bytes);
    return reason.isEmpty() ? QString() : failure(reason);
}

}  // namespace tolvrin
