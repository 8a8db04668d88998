// The paste box's change handler, which runs on every keystroke, and the box
// itself with texts far beyond a pass: 100 frames alone and in 1 MB of other
// text, a 100 MB paste and a keystroke after it, a 1 MB text typed into, and a
// 10 MB line.
//
// window_benchmark prints the time of each case, and for the 100 MB paste the
// memory the window took (resident, and its peak during the paste).

#include "support/frames.h"
#include "window/form1.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <string>

namespace {

// Resident and peak memory of this process, in megabytes.
long StatusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size() + 1)) / 1024;
    }
    return 0;
}

void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Copy as a pass gives it: frames, some with cut-number letters or a damaged
// field, between lines of other text; `size` characters in all.
QString RealisticCopy(qsizetype size)
{
    using tolvrin::testing::FrameWith;
    const QString frames[] = {
        QString::fromStdString(FrameWith({})),
        QString::fromStdString(FrameWith({{15, "RUV"}, {18, "TNT"}})),  // cut-number letters
        QString::fromStdString(FrameWith({{15, "1E1"}})),  // a damaged field
        QString::fromStdString(FrameWith({{27, "3?5"}, {46, "3F"}})),
        QString::fromStdString(FrameWith({{30, "K"}}).substr(0, 70)),  // a frame cut short
    };
    const QString other[] = {QStringLiteral("14:02:11 UTC  435.715 MHz  AOS"), QString(),
                             QStringLiteral("bj1sk de bj1sk = cq cq"),
                             QStringLiteral("noise heard at 435.715 MHz, nothing to decode here")};
    QString text;
    text.reserve(size + 200);
    for (int i = 0; text.size() < size; ++i) {
        text += (i % 3 == 0 ? frames[(i / 3) % 5] : other[i % 4]) + QLatin1Char('\n');
    }
    return text;
}

}  // namespace

class WindowBenchmark : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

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
        tolvrin::Form1 window(Folders());
        window.show();
        window.Text3()->setPlainText(text);
        QVERIFY(window.Records().RecordCount > 0);
        QBENCHMARK { window.Text3_Change(); }
    }

    // Ctrl+V of 100 MB; the box shows a view of it.
    void hugePaste()
    {
        tolvrin::Form1 window(Folders());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::clipboard()->setText(RealisticCopy(100'000'000));
        const long before = StatusField("VmRSS:");
        ResetPeak();
        window.Text3()->setFocus();
        QBENCHMARK_ONCE
        {
            QTest::keyClick(window.Text3(), Qt::Key_V, Qt::ControlModifier);
            window.Text3()->viewport()->repaint();
        }
        qInfo("100 MB paste: %ld MB more resident, peak %ld MB above the start", StatusField("VmRSS:") - before,
              StatusField("VmHWM:") - before);
        QCOMPARE(window.Records().RecordCount, 100);
        QVERIFY(window.Text3()->IsView());
        QApplication::clipboard()->clear();
    }

    // A keystroke in the box after the 100 MB paste.
    void keystrokeAfterHugePaste()
    {
        tolvrin::Form1 window(Folders());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Text3()->SetText(RealisticCopy(100'000'000));
        window.Text3()->setFocus();
        QBENCHMARK
        {
            QTest::keyClick(window.Text3(), Qt::Key_X);
            window.Text3()->viewport()->repaint();
        }
    }

    // Typing at the end of the largest text the box keeps editable.
    void keystrokeInTheLargestEditableText()
    {
        tolvrin::Form1 window(Folders());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Text3()->SetText(RealisticCopy(tolvrin::PasteBox::EditableSize - 1000));
        QVERIFY(!window.Text3()->IsView());
        window.Text3()->moveCursor(QTextCursor::End);
        QBENCHMARK
        {
            QTest::keyClick(window.Text3(), Qt::Key_X);
            window.Text3()->viewport()->repaint();
        }
        QVERIFY(!window.Text3()->IsView());
    }

    void tenMegabyteLine()
    {
        tolvrin::Form1 window(Folders());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString line = RealisticCopy(10'000'000).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QApplication::clipboard()->setText(line);
        window.Text3()->setFocus();
        QBENCHMARK_ONCE
        {
            QTest::keyClick(window.Text3(), Qt::Key_V, Qt::ControlModifier);
            window.Text3()->viewport()->repaint();
        }
        QVERIFY(window.Text3()->IsView());
    }

private:
    tolvrin::PathInputs Folders() const { return {dir_.path(), dir_.path(), dir_.path()}; }

    QTemporaryDir dir_;
};

QTEST_MAIN(WindowBenchmark)
#include "window_benchmark.moc"
