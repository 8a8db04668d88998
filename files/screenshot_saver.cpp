#include "files/screenshot_saver.h"

#include "files/atomic_write.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

namespace tolvrin {

QString SaveScreenshot(const QImage& image, const QString& path)
{
    const auto failure = [&path](const QString& reason) {
        return QStringLiteral("Cannot save the screenshot %1: %2.").arg(QDir::toNativeSeparators(path), reason);
    };

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        return failure(QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
    }

    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    QImageWriter writer(&bmp, "bmp");
    if (!writer.write(image)) return failure(writer.errorString());

    // Whole before it replaces the old file, which a converter started by an
    // earlier capture may still be reading.
    const QString reason = WriteFileAtomically(path, bmp.data());
    return reason.isEmpty() ? QString() : failure(reason);
}

}  // namespace tolvrin
