#pragma once
// Replaces a file only once its new content is whole on disk, so that a failed
// write (a full disk, a read-only folder) leaves the previous file as it was.

#include <QByteArray>
#include <QString>

namespace tolvrin {

// Writes bytes to a temporary file beside path and renames it to path. Returns an
// empty text on success, else the reason for the failure (without the path).
[[nodiscard]] QString WriteFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace tolvrin
