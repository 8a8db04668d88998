#include "files/atomic_write.h"

#include <QSaveFile>

namespace tolvrin {

QString WriteFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Unbuffered, so that a write cut short shows in write()'s count: a buffered
    // flush that writes part of its data reports no error, and commit() would then
    // put a truncated file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        // Without commit() the temporary file is discarded.
        if (written < 0) return file.errorString();
        return QStringLiteral("only %1 of %2 bytes could be written (is the disk full?)")
            .arg(written)
            .arg(bytes.size());
    }
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace tolvrin
