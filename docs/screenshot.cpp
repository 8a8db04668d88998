// Makes the README's picture of the window: a pass pasted, a channel charted.
// Usage: readme_screenshot TEXT_FILE OUT.png [CHANNEL]

#include "window/form1.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: readme_screenshot TEXT_FILE OUT.png [CHANNEL]\n");
        return 2;
    }
    tolvrin::SetUpApplication(QString());
    QFile text(QString::fromLocal8Bit(argv[1]));
    if (!text.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QTemporaryDir folder;  // no configuration of this machine
    tolvrin::Form1 window(tolvrin::PathInputs{folder.path(), folder.path(), folder.path()});
    window.show();
    window.Text3()->setPlainText(QString::fromUtf8(text.readAll()));
    if (argc > 3) window.Option1(QString::fromLocal8Bit(argv[3]).toInt())->click();
    window.HScroll1()->setValue(3);  // the frame with a damaged field
    int status = 0;
    QTimer::singleShot(300, &app, [&] {
        if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) status = 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
