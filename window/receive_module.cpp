#include "window/receive_module.h"

#include <QFile>
#include <QLibrary>

namespace tolvrin {

ReceiveModule LoadReceiveModule(const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(ReceiveModuleFile);
    QLibrary library(path);
    // Every symbol at once: a module that needs one its libraries lack is refused
    // here, rather than ending the program at the first call that needs it.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    ReceiveModule module;
    const auto refused = [&](const QString& why) {
        module.Error = QStringLiteral("Live reception needs %1, which cannot be used: %2").arg(path, why);
        return module;
    };
    // Without the file QLibrary tries names of its own and tells why the last of
    // them failed: the file is asked first.
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) return refused(file.errorString());
    if (!library.load()) return refused(library.errorString());
    const auto version = reinterpret_cast<ReceiveModuleVersionFunction>(library.resolve(ReceiveModuleVersionName));
    if (version == nullptr) return refused(library.errorString());
    if (const QLatin1String theirs(version()); theirs != QLatin1String(TOLVRIN_VERSION))
        return refused(QStringLiteral("it is of Tolvrin %1 and this program of %2; start Tolvrin again")
                           .arg(theirs, QLatin1String(TOLVRIN_VERSION)));
    module.NewWindow = reinterpret_cast<NewReceiveWindowFunction>(library.resolve(NewReceiveWindowName));
    if (module.NewWindow == nullptr) return refused(library.errorString());
    return module;
}

}  // namespace tolvrin
