// The paste box's change handler, which runs on every keystroke: 100 frames
// alone, and 100 frames inside 1 MB of other text.

#include "form1.h"
#include "support/frames.h"

#include <QPlainTextEdit>
#include <QTest>

class WindowBenchmark : public QObject {
    Q_OBJECT

private slots:
    void pasteChange_data()
    {
        QTest::addColumn<QString>("text");
        QString frames;
        for (int i = 0; i < 100; ++i) frames += QString::fromLatin1(tolvrin::testing::BaseFrame) + '\n';
        QTest::newRow("100 frames") << frames;

        const QString noise = QStringLiteral("noise heard at 435.715 MHz, nothing to decode here\n");
        QString mixed;
        while (mixed.size() < 1'000'000) {
            for (int i = 0; i < 200; ++i) mixed += noise;
            mixed += QString::fromLatin1(tolvrin::testing::BaseFrame) + '\n';
        }
        QTest::newRow("100 frames in 1 MB") << mixed;
    }

    void pasteChange()
    {
        QFETCH(QString, text);
        tolvrin::Form1 window;
        window.show();
        window.Text3()->setPlainText(text);
        QVERIFY(window.Records().RecordCount > 0);
        QBENCHMARK {
            window.Text3_Change();
        }
    }
};

QTEST_MAIN(WindowBenchmark)
#include "window_benchmark.moc"
