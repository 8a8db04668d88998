// Tolvrin: the desktop program.

#include "morse/memory_reuse.h"
#include "window/form1.h"

#include <QApplication>

// Creates the QApplication before the window, since widgets need one, and returns the event loop's
// exit code.
int main(int argc, char** argv)
{
    tolvrin::morse::KeepFreedMemoryForReuse();
    QApplication app(argc, argv);
    tolvrin::SetUpApplication(QStringLiteral(TOLVRIN_VERSION));

    tolvrin::Form1 window;
    window.show();
    return QApplication::exec();
}
