// Tolvrin: the desktop program.

#include "form1.h"
#include "info_box.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tolvrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tolvrin CW Telemetry Decoder"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVRIN_VERSION));
    // One look on every desktop: the window's colours are part of its layout.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(tolvrin::WindowIcon());

    tolvrin::Form1 window;
    window.show();
    return QApplication::exec();
}
