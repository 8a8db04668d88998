// The main window driven through its real widgets on the offscreen platform.

#include "window/form1.h"
#include "look/look.h"
#include "support/frames.h"
#include "window/channel_chart.h"
#include "window/history_dialogs.h"
#include "window/one_line_text.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QTextBlock>
#include <QToolTip>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using tolvrin::ColourWord;
using tolvrin::Form1;
using tolvrin::testing::BaseFrame;
using tolvrin::testing::FrameWith;

namespace {

// A frame whose channel 2 carries n, to tell frames apart.
QString NumberedFrame(int n, std::vector<std::pair<int, std::string_view>> patches = {})
{
    // Channel 2 takes a three-digit field starting at position 18, so 7 becomes "007" and 1000
    // wraps to "000". The remainder has at most three digits for n of zero or more, which keeps
    // the unsigned 3 - size() below from wrapping; n must not be negative.
    std::string digits = std::to_string(n % 1000);
    digits.insert(0, 3 - digits.size(), '0');
    // The patch holds a string_view into digits, so digits has to stay alive and unchanged until
    // FrameWith has built the frame.
    patches.emplace_back(18, digits);
    return QString::fromStdString(FrameWith(patches));
}

// Record i carries i in channel 2, so a test can tell from Text2(2) which record is on display. No
// line end follows the last frame, and a count of 0 gives an empty string.
QString Frames(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << NumberedFrame(i);
    return lines.join(QLatin1Char('\n'));
}

// Base is the palette role a line edit fills its field with, so this reads the colour set for the
// box without grabbing pixels.
QColor Background(QWidget* w) { return w->palette().color(QPalette::Base); }

}  // namespace

// Qt Test runs init() and cleanup() around every test slot and around every row of a _data table,
// so each one meets a new window. What outlives a test is the temporary folder and state of the
// whole process, such as the default locale, the clipboard and tooltips.
class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // commaLocaleShowsAndChartsCommas changes the default locale of the whole process. Setting
        // it back here, before the window is built, keeps tests independent of their order and of
        // the machine's language.
        QLocale::setDefault(QLocale::c());
        // The program's folders are fresh ones, so no configuration of the machine applies.
        window_ = std::make_unique<Form1>(tolvrin::PathInputs{dir_.path(), dir_.path(), dir_.path()});
        window_->show();
        // Focus, grabbed pixels and the chart's layout depend on a window that is really on
        // screen. A failure here skips the test slot instead of letting it run on a half-shown
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanup() { window_.reset(); }

    void startsEmptyAndGrey()
    {
        Form1& w = *window_;
        QCOMPARE(w.windowTitle(), QStringLiteral("Tolvrin CW Telemetry Decoder"));
        for (int i = 0; i < tolvrin::ChannelCount; ++i) {
            QCOMPARE(w.Text2(i)->text(), QString());
            QCOMPARE(Background(w.Text2(i)), QColor(240, 240, 240));
            QVERIFY(w.Text2(i)->isReadOnly());
        }
        QCOMPARE(w.Text4()->text(), QString());
        QCOMPARE(w.Label1()->text(), QString());
        QCOMPARE(w.Label2()->text(), QString());
        // Until a record is shown, Text1 holds its own name as text; showing an empty slot
        // replaces that with an empty string, as navigatorBeforeAnyPaste checks.
        QCOMPARE(w.Text1()->text(), QStringLiteral("Text1"));
        QCOMPARE(w.Frame3()->title(), QStringLiteral("Chart"));
        QVERIFY(w.Option1(0)->isChecked());
        // The navigator already works with no records loaded, which is why navigatorBeforeAnyPaste
        // can move it to empty slots.
        QCOMPARE(w.HScroll1()->value(), 1);
        QVERIFY(w.HScroll1()->isEnabled());
        QVERIFY(w.HScroll1()->hasFocus());
        QCOMPARE(w.MSChart1()->RowCount(), 0);
    }

    void hasFixedSizeAndNoMaximise()
    {
        Form1& w = *window_;
        // The client area is measured instead of the window, whose own height may include the menu
        // bar. Equal minimum and maximum sizes are what stop the user from resizing.
        QCOMPARE(w.ClientArea()->size(), QSize(758, 597));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        // The canvas lies hidden over the whole client area.
        QVERIFY(!w.Picture2()->isVisible());
        QCOMPARE(w.Picture2()->geometry(), QRect(0, 0, 758, 597));
    }

    // The first column is the widget's object name, so renaming an object breaks its row.
    // Positions are relative to each widget's own parent, as QWidget::geometry() gives them, so
    // rectangles of different rows can't be compared directly.
    void laysOutControlsFromTheTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("paste box") << "Text3" << QRect(8, 8, 745, 73);
        QTest::newRow("telemetry frame") << "Frame1" << QRect(8, 88, 745, 185);
        QTest::newRow("chart frame") << "Frame3" << QRect(8, 280, 745, 281);
        QTest::newRow("navigator") << "HScroll1" << QRect(680, 568, 73, 25);
        QTest::newRow("counter") << "Text4" << QRect(624, 568, 49, 19);
        QTest::newRow("status") << "Label2" << QRect(56, 568, 449, 17);
        QTest::newRow("screenshot button") << "Command1" << QRect(8, 568, 33, 17);
        QTest::newRow("chart") << "MSChart1" << QRect(8, 16, 729, 257);
        QTest::newRow("satellite name") << "Label1" << QRect(568, 16, 161, 17);
        QTest::newRow("mode selector") << "Option1_0" << QRect(16, 24, 161, 17);
        QTest::newRow("mode value, wide") << "Text2_0" << QRect(184, 24, 369, 19);
        // The unit labels of channels 0 and 11 stand in each other's line: Label3_0 at y 160
        // beside Option1_11, and Label3_11 at y 24 in the line of Option1_0. Both rows pin this
        // exchange, so putting the labels next to their own selectors fails here.
        QTest::newRow("mode unit, traded") << "Label3_0" << QRect(472, 160, 17, 17);
        QTest::newRow("reset counter last") << "Option1_11" << QRect(256, 160, 161, 17);
        QTest::newRow("reset unit, traded") << "Label3_11" << QRect(472, 24, 17, 17);
        QTest::newRow("supply volts") << "Text2_1" << QRect(184, 48, 41, 19);
        QTest::newRow("converter volts") << "Option1_3" << QRect(496, 48, 161, 17);
        QTest::newRow("forward power unit, wide") << "Label3_9" << QRect(712, 80, 25, 17);
        QTest::newRow("cmd counter after 10") << "Text2_12" << QRect(424, 96, 41, 19);
        QTest::newRow("software version") << "Option1_23" << QRect(16, 160, 161, 17);
    }

    void laysOutControlsFromTheTable()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        // findChild searches all levels below the window and gives null for an unknown name, so
        // the check must come before geometry() is read. The name goes into the message to show
        // which widget is absent.
        auto* widget = window_->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->geometry(), geometry);
    }

    void takesCaptionsAndUnitsFromTheChannelTable()
    {
        // Widgets are looked up by the channel's Index, not by its place in the table, so the
        // order of the table's entries doesn't matter here.
        for (const tolvrin::Channel& channel : tolvrin::Channels) {
            QCOMPARE(window_->Option1(channel.Index)->text(),
                     QString::fromUtf8(channel.Name.data(), channel.Name.size()));
            QCOMPARE(window_->Label3(channel.Index)->text(),
                     QString::fromUtf8(channel.Unit.data(), channel.Unit.size()));
        }
    }

    void pasteShowsTheRecordTheCounterNames()
    {
        Form1& w = *window_;
        // Starting from 5 tells two behaviours apart: a paste that reset the navigator would end
        // at 1, while one that just lowers the maximum ends at 3.
        w.HScroll1()->setValue(5);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#5 / 0"));
        w.Text3()->setPlainText(Frames(3));
        QCOMPARE(w.Records().RecordCount, 3);
        // The maximum pulls the navigator to 3; the boxes show record 3.
        QCOMPARE(w.HScroll1()->value(), 3);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#3 / 3"));
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("3"));
        // Text1 shows the raw frame of the record on display, so it has to move together with the
        // decoded boxes.
        QCOMPARE(w.Text1()->text(), NumberedFrame(3));
    }

    void pasteOfOneFrameShowsThatFrame()
    {
        Form1& w = *window_;
        // The field reads "007" but the box must show "7", so leading zeros are dropped. The other
        // values checked here come from the base frame, which is patched in channel 2 alone.
        w.Text3()->setPlainText(NumberedFrame(7));
        QCOMPARE(w.Text4()->text(), QStringLiteral("#1 / 1"));
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("7"));
        QCOMPARE(w.Text2(0)->text(), QStringLiteral("Mode 4: CW Beacon and Telemetry"));
        QCOMPARE(w.Text2(1)->text(), QStringLiteral("12.30"));
        QCOMPARE(w.Text2(13)->text(), QStringLiteral("OK"));
        QCOMPARE(w.Text2(20)->text(), QStringLiteral("True"));
        QCOMPARE(w.Label1()->text(), QStringLiteral("CAS-4A (BJ1SK)"));
    }

    void pasteChartsChannelTwoAndSelectsIt()
    {
        Form1& w = *window_;
        // Channel 7 is chosen first so that the paste has a selection to replace; without this
        // click the switch to channel 2 would start from the default selector. The title follows
        // the click even though there are no records yet.
        QTest::mouseClick(w.Option1(7), Qt::LeftButton);
        QCOMPARE(w.Frame3()->title(), QStringLiteral("RF PA Temperature"));
        w.Text3()->setPlainText(Frames(3));
        QCOMPARE(w.Frame3()->title(), QStringLiteral("Primary Power Supply Curr"));
        QVERIFY(w.Option1(2)->isChecked());
        QVERIFY(!w.Option1(7)->isChecked());
        // One box is highlighted and the rest turn from the grey of the empty window to white, so
        // a highlight left behind on channel 7 would fail here.
        for (int i = 0; i < tolvrin::ChannelCount; ++i) {
            QCOMPARE(Background(w.Text2(i)), i == 2 ? QColor(255, 255, 192) : QColor(255, 255, 255));
        }
        tolvrin::ChannelChart* chart = w.MSChart1();
        QCOMPARE(chart->RowCount(), 3);
        const QList<QPointF> points = chart->Series()->points();
        // In each point x is the record number, counted from 1, and y is the channel's value. They
        // agree here because record i carries i in channel 2.
        QCOMPARE(points, (QList<QPointF>{{1, 1}, {2, 2}, {3, 3}}));
        QCOMPARE(chart->RowLabel(3), QStringLiteral("3"));
    }

    void clickingASelectorChartsItsChannel()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(QStringList{
            // Channel 5 reads the digits at position 27 in steps of 0.02: 325 gives 6.50, 326
            // gives 6.52 and 324 gives 6.48. The smallest comes last, so the axis can't take its
            // range from the first and last rows.
            NumberedFrame(1, {{27, "325"}}), NumberedFrame(2, {{27, "326"}}),
            NumberedFrame(
                3, {{27, "324"}})}.join(QLatin1Char('\n')));
        QTest::mouseClick(w.Option1(5), Qt::LeftButton);
        QVERIFY(w.Option1(5)->isChecked());
        QCOMPARE(Background(w.Text2(5)), QColor(255, 255, 192));
        QCOMPARE(w.Frame3()->title(), QStringLiteral("OBC Power Voltage"));
        tolvrin::ChannelChart* chart = w.MSChart1();
        // QCOMPARE allows a tiny relative difference between doubles, so rounding in the scaling
        // doesn't fail these lines.
        QCOMPARE(chart->Value(1), 6.5);
        QCOMPARE(chart->Value(2), 6.52);
        QCOMPARE(chart->Value(3), 6.48);
        QVERIFY(chart->ValueAxis()->min() <= 6.48 && chart->ValueAxis()->max() >= 6.52);
    }

    // A value read from damaged copy is a red marker off the line, and the
    // scale is that of the values read cleanly.
    void damagedValueIsMarkedAndLeftOutOfTheScale()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(QStringList{
            // "1E1" still parses as a number, 10, which channel 5 would scale to 0.20. Reading the
            // field succeeds, so it is the letter among the digits that marks the value as
            // damaged.
            NumberedFrame(1, {{27, "325"}}), NumberedFrame(2, {{27, "1E1"}}),
            NumberedFrame(
                3, {{27, "326"}})}.join(QLatin1Char('\n')));
        QTest::mouseClick(w.Option1(5), Qt::LeftButton);
        tolvrin::ChannelChart* chart = w.MSChart1();
        // Record 2 is left out of the line but keeps its place: the points stay at x 1 and 3, and
        // the marker below fills x 2.
        QCOMPARE(chart->Series()->points(), (QList<QPointF>{{1, 6.5}, {3, 6.52}}));
        QCOMPARE(chart->DamagedSeries()->count(), 1);
        const QPointF marker = chart->DamagedSeries()->at(0);
        QCOMPARE(marker.x(), 2.0);
        // Were 0.20 counted in the scale, the axis would have to span more than 6 volts to reach
        // 6.52. The marker must still be visible within the narrow range, so its height can't be
        // the damaged value itself.
        QVERIFY(chart->ValueAxis()->max() - chart->ValueAxis()->min() < 1);
        QVERIFY(marker.y() >= chart->ValueAxis()->min() && marker.y() <= chart->ValueAxis()->max());
        QVERIFY(chart->PointToolTip(2).endsWith(QStringLiteral("(read from damaged copy)")));
    }

    void ownMenusComeFirst()
    {
        QStringList titles;
        for (const QAction* action : window_->menuBar()->actions()) titles << action->text();
        // Just the first three titles are pinned, in order; the menus after them can change
        // without breaking this test.
        QCOMPARE(titles.mid(0, 3), (QStringList{"File", "TLMFile", "Info"}));
        QVERIFY(titles.size() > 3);
    }

    void fewerRecordsLeaveNoOldPoints()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(5));
        QCOMPARE(w.MSChart1()->Series()->count(), 5);
        // Going from many records to few is the direction that matters: overwriting points by
        // index alone would leave 3 to 5 from the earlier paste.
        w.Text3()->setPlainText(Frames(2));
        QCOMPARE(w.MSChart1()->Series()->count(), 2);
    }

    void selectingWithoutRecordsKeepsTheChart()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(2));
        // This empties the records but leaves the two charted rows. The click below then changes
        // the title and the highlight, while the chart has no new data to take and keeps its old
        // rows.
        w.Text3()->setPlainText(QStringLiteral("no frames"));
        QTest::mouseClick(w.Option1(9), Qt::LeftButton);
        QCOMPARE(w.Frame3()->title(), QStringLiteral("RF Power forward"));
        QCOMPARE(Background(w.Text2(9)), QColor(255, 255, 192));
        QCOMPARE(w.MSChart1()->RowCount(), 2);
    }

    void navigatorShowsEachRecord()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(4));
        w.HScroll1()->setValue(3);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#3 / 4"));
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("3"));
        // This is the action a click on the scroll bar's arrow performs, so the step from 3 to 4
        // takes the same path as the user's.
        w.HScroll1()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("4"));
    }

    void checkResultAndSatelliteKeepTheirTextsForOtherValues()
    {
        Form1& w = *window_;
        // The order matters: record 1 is shown first and fills in "OK" and the satellite name.
        // Record 2 has other codes, 3F and 3, for which there is no text, so both keep what record
        // 1 left while channel 22 does change to 3.
        w.Text3()->setPlainText(NumberedFrame(1) + "\n" + NumberedFrame(2, {{46, "3F"}, {64, "3"}}));
        w.HScroll1()->setValue(2);
        QCOMPARE(w.Text2(13)->text(), QStringLiteral("OK"));
        QCOMPARE(w.Text2(22)->text(), QStringLiteral("3"));
        QCOMPARE(w.Label1()->text(), QStringLiteral("CAS-4A (BJ1SK)"));
    }

    void navigatorBeforeAnyPaste()
    {
        Form1& w = *window_;
        // Slot 5 exists though nothing was decoded into it, so its zero values are formatted and
        // shown: 0.00, ERR, False. This differs from a new window, where the boxes are blank.
        w.HScroll1()->setValue(5);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#5 / 0"));
        QCOMPARE(w.Text2(3)->text(), QStringLiteral("0.00"));
        QCOMPARE(w.Text2(13)->text(), QStringLiteral("ERR"));
        QCOMPARE(w.Text2(20)->text(), QStringLiteral("False"));
        QCOMPARE(w.Text2(22)->text(), QStringLiteral("0"));
        QCOMPARE(w.Label1()->text(), QString());
        QCOMPARE(w.Text1()->text(), QString());
        // Beyond the hundred slots only the counter changes.
        w.Text2(3)->setText(QStringLiteral("kept"));
        // The navigator accepts 150 because its maximum isn't tied to the record count until a
        // text has been decoded.
        w.HScroll1()->setValue(150);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#150 / 0"));
        QCOMPARE(w.Text2(3)->text(), QStringLiteral("kept"));
    }

    void textWithoutFramesParksTheNavigatorAtZero()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(2));
        // A text written by hand acts as a marker, because showing any record would overwrite it.
        // Finding it afterwards proves that position 0 redraws no boxes.
        w.Text2(4)->setText(QStringLiteral("kept"));
        w.Text3()->setPlainText(QStringLiteral("header only"));
        QCOMPARE(w.HScroll1()->value(), 0);
        QCOMPARE(w.HScroll1()->maximum(), 0);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#0 / 0"));
        QCOMPARE(w.Text2(4)->text(), QStringLiteral("kept"));
        // Frames again give the navigator the range 1 to their count.
        w.Text3()->setPlainText(Frames(3));
        QCOMPARE(w.HScroll1()->minimum(), 1);
        QCOMPARE(w.HScroll1()->maximum(), 3);
        // The value was 0, below the new minimum of 1, so the range itself lifts the navigator to
        // the first record.
        QCOMPARE(w.HScroll1()->value(), 1);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#1 / 3"));
    }

    void doubleClickEmptiesTheBox()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(2));
        // A text edit gets its mouse events through its viewport, so the double-click has to be
        // sent there and not to the widget.
        QTest::mouseDClick(w.Text3()->viewport(), Qt::LeftButton);
        QCOMPARE(w.Text3()->toPlainText(), QString());
        QCOMPARE(w.Records().RecordCount, 0);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#0 / 0"));
        // On an empty box nothing happens at all.
        w.Text4()->setText(QStringLiteral("untouched"));
        QTest::mouseDClick(w.Text3()->viewport(), Qt::LeftButton);
        QCOMPARE(w.Text4()->text(), QStringLiteral("untouched"));
    }

    void boxLinesAreFramesWhateverTheirLineEnds_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("CR LF") << QStringLiteral("\r\n");
        QTest::newRow("LF") << QStringLiteral("\n");
        QTest::newRow("CR") << QStringLiteral("\r");
    }

    void boxLinesAreFramesWhateverTheirLineEnds()
    {
        QFETCH(QString, separator);
        Form1& w = *window_;
        const QString text = NumberedFrame(1) + separator + NumberedFrame(2) + separator + NumberedFrame(3);
        QApplication::clipboard()->setText(text);
        // The text goes through the clipboard and Ctrl+V, because a paste takes another path into
        // the box than setPlainText does.
        QTest::keyClick(w.Text3(), Qt::Key_V, Qt::ControlModifier);
        // A CR LF pair has to count as one line end; counted as two, three frames would make five
        // lines.
        QCOMPARE(w.Text3()->blockCount(), 3);
        QCOMPARE(w.Records().RecordCount, 3);
        // The decoder is handed the box's lines with its own line ends, as the
        // batch decoder reads the same text.
        QCOMPARE(QString::fromStdString(std::string(w.Text3()->DecoderText())),
                 QStringList({NumberedFrame(1), NumberedFrame(2), NumberedFrame(3)}).join(QStringLiteral("\r\n")));
    }

    // Each row gives a text and the exact UTF-8 bytes expected. Two CRs in a row are two line
    // ends, so the empty line between d and e survives; the Unicode paragraph and line separators
    // become CR LF too, and a no-break space becomes a plain one.
    void decoderTextWritesLineEndsAndCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("line ends") << QStringLiteral("a\rb\nc\r\nd\r\re") << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne");
        QTest::newRow("box separators") << QStringLiteral("a\u2029b\u2028c") << QByteArray("a\r\nb\r\nc");
        QTest::newRow("no-break space") << QStringLiteral("a\u00a0b") << QByteArray("a b");
        QTest::newRow("letters beyond ASCII") << QStringLiteral("\u00e9\u20ac") << QByteArray("\xc3\xa9\xe2\x82\xac");
        // The two halves of a pair are one character and must come out as a single four-byte
        // sequence. A half on its own has no UTF-8 form, so the next row expects the replacement
        // character, EF BF BD.
        QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F4E1") << QByteArray("\xf0\x9f\x93\xa1");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("\xef\xbf\xbd");
    }

    void decoderTextWritesLineEndsAndCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, decoded);
        // The function adds to the string it is given, so out must start empty for the comparison
        // to cover exactly this text.
        std::string out;
        tolvrin::AppendDecoderText(out, text);
        QCOMPARE(QByteArray::fromStdString(out), decoded);
    }

    void hugePasteIsDecodedWholeAndShownAsAView()
    {
        Form1& w = *window_;
        // 2 MB of other lines with frames among them, 120 frames in all.
        QStringList lines;
        for (int i = 1; i <= 120; ++i) {
            for (int j = 0; j < 400; ++j) lines << QStringLiteral("noise heard at 435.715 MHz, nothing here");
            lines << NumberedFrame(i);
        }
        const QString text = lines.join(QLatin1Char('\n'));
        // This guards the test's own premise: if EditableSize were raised above this text, the box
        // would stay editable and the checks below would mean something else.
        QVERIFY(text.size() > tolvrin::PasteBox::EditableSize);
        w.Text3()->setFocus();
        // Typing first checks that a paste large enough to switch the box to a view is joined to
        // what is already there instead of replacing it.
        QTest::keyClicks(w.Text3(), QStringLiteral("typed "));
        QApplication::clipboard()->setText(text);
        QTest::keyClick(w.Text3(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(w.Text3()->IsView());
        QVERIFY(w.Text3()->isReadOnly());
        // The limits are separate: the whole text is searched and 120 frames are counted, but
        // records are kept for the first 100.
        QCOMPARE(w.Records().RecordCount, 100);
        QCOMPARE(w.Label2()->text(), QStringLiteral("The text holds 120 frames; the first 100 are shown."));
        // The extra line is the notice at the top, checked next. toPlainText() gives this
        // shortened display, while Text() gives the whole text.
        QVERIFY(w.Text3()->blockCount() <= tolvrin::PasteBox::ShownLines + 1);
        QVERIFY(w.Text3()->toPlainText().startsWith(QStringLiteral("[Too large to edit here")));
        // Nothing is lost: the whole text is kept, with what was typed before.
        QCOMPARE(w.Text3()->Text(), QStringLiteral("typed ") + text);
        // Keys change nothing in the view; a double-click empties the box for typing again.
        QTest::keyClicks(w.Text3(), QStringLiteral("x"));
        QCOMPARE(w.Text3()->Text(), QStringLiteral("typed ") + text);
        QTest::mouseDClick(w.Text3()->viewport(), Qt::LeftButton);
        QVERIFY(!w.Text3()->IsView());
        QCOMPARE(w.Records().RecordCount, 0);
        // After emptying, the box must be editable again and decode what is typed, not just look
        // empty.
        QTest::keyClicks(w.Text3(), NumberedFrame(9));
        QCOMPARE(w.Records().RecordCount, 1);
    }

    void veryLongLineIsCutInTheViewButDecodedWhole()
    {
        Form1& w = *window_;
        const QString text = QString(30000, QLatin1Char('x')) + "\n" + NumberedFrame(4);
        QApplication::clipboard()->setText(text);
        QTest::keyClick(w.Text3(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(w.Text3()->IsView());
        QCOMPARE(w.Records().RecordCount, 1);
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("4"));
        const QString firstShown = w.Text3()->document()->findBlockByNumber(1).text();
        QVERIFY(firstShown.size() < 1100);
        QVERIFY(firstShown.contains(QStringLiteral("29000 more bytes")));
    }

    void garbledValuesShowRedWithTheirCharacters()
    {
        Form1& w = *window_;
        // Channel 1 reads position 15, and "1E1" is damaged there in record 1 while record 2 is
        // intact. The colour and tooltip therefore have to be taken back when the navigator moves
        // on, or record 2 would look damaged as well.
        w.Text3()->setPlainText(NumberedFrame(1, {{15, "1E1"}}) + "\n" + NumberedFrame(2));
        QCOMPARE(w.Text2(1)->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(w.Text2(1)->toolTip().contains(QStringLiteral("\"1E1\"")));
        QVERIFY(w.Text2(2)->toolTip().isEmpty());
        w.HScroll1()->setValue(2);
        QVERIFY(w.Text2(1)->palette().color(QPalette::Text) != QColor(Qt::red));
        QVERIFY(w.Text2(1)->toolTip().isEmpty());
    }

    void tellsWhenFramesAreLeftOut()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(120));
        QCOMPARE(w.Records().RecordCount, 100);
        QCOMPARE(w.Label2()->text(), QStringLiteral("The text holds 120 frames; the first 100 are shown."));
        // A paste that fits must clear the earlier message, otherwise the status line would go on
        // reporting 120 frames for a text of 3.
        w.Text3()->setPlainText(Frames(3));
        QCOMPARE(w.Label2()->text(), QString());
    }

    void commaLocaleShowsAndChartsCommas()
    {
        // The window was built under the C locale, so this passes if the locale is looked up when
        // values are formatted, not once at construction. init() undoes the change for the next
        // test.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(2));
        QCOMPARE(w.Text2(1)->text(), QStringLiteral("12,30"));
        QCOMPARE(w.Text2(10)->text(), QStringLiteral("12,3"));
        QTest::mouseClick(w.Option1(10), Qt::LeftButton);
        // The box reads "12,3", yet the chart has to arrive at the number 12.3; reading the text
        // with a point as decimal sign would fail or stop at 12.
        QCOMPARE(w.MSChart1()->Value(1), 12.3);
    }

    void negativeZeroShowsAsZero()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(NumberedFrame(1, {{30, "064"}}));
        // Comparing the text is essential: as numbers -0.0 and 0.0 are equal, but "-0" in the box
        // would fail here.
        QCOMPARE(w.Text2(6)->text(), QStringLiteral("0"));
    }

    void navigatorKeysMoveAsItsArrows()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(5));
        w.HScroll1()->setFocus();
        QCOMPARE(QApplication::focusWidget(), w.HScroll1());
        struct Step {
            Qt::Key Key;
            int Position;
        };
        // Each position follows from the one before, starting at 1 after the paste. Page keys move
        // by one record like the arrows, Left at 1 and Right at 5 stay put, and Home and End go to
        // the ends, so the order of the steps can't be changed freely.
        const Step steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Down, 3},   {Qt::Key_PageDown, 4}, {Qt::Key_Left, 3},
                              {Qt::Key_Up, 2},    {Qt::Key_PageUp, 1}, {Qt::Key_Left, 1},     {Qt::Key_End, 5},
                              {Qt::Key_Right, 5}, {Qt::Key_Home, 1}};
        for (const Step& step : steps) {
            // Keys go to whatever has the focus, so a key that moved the focus away would make the
            // following steps fail too.
            QTest::keyClick(QApplication::focusWidget(), step.Key);
            QCOMPARE(w.HScroll1()->value(), step.Position);
            QCOMPARE(w.Text2(2)->text(), QString::number(step.Position));
            QCOMPARE(w.Text4()->text(), QStringLiteral("#%1 / 5").arg(step.Position));
        }
    }

    void typingAFrameDecodesItAtItsLastCharacter()
    {
        Form1& w = *window_;
        const QString frame = NumberedFrame(4);
        // Stopping one character short shows that an incomplete frame yields no record; the single
        // key after it must be enough to decode the frame, with no further action.
        QTest::keyClicks(w.Text3(), frame.left(frame.size() - 1));
        QCOMPARE(w.Records().RecordCount, 0);
        QTest::keyClicks(w.Text3(), frame.right(1));
        QCOMPARE(w.Records().RecordCount, 1);
        QCOMPARE(w.Text2(2)->text(), QStringLiteral("4"));
        // Return starts the next line; a second frame typed there is the second record.
        QTest::keyClick(w.Text3(), Qt::Key_Return);
        QTest::keyClicks(w.Text3(), NumberedFrame(5));
        QCOMPARE(w.Records().RecordCount, 2);
    }

    void tabLeavesThePasteBox()
    {
        Form1& w = *window_;
        w.Text3()->setFocus();
        QTest::keyClicks(w.Text3(), QStringLiteral("abc"));
        // A plain text edit would normally insert a tab character, so the unchanged text and the
        // new focus together show that Tab moves on to Text4.
        QTest::keyClick(w.Text3(), Qt::Key_Tab);
        QCOMPARE(w.Text3()->toPlainText(), QStringLiteral("abc"));
        QCOMPARE(QApplication::focusWidget(), w.Text4());
    }

    void longTextsShowTheirStartAndWholeInTheTooltip()
    {
        Form1& w = *window_;
        // 1E8 read as a number: channel 1 gets 10000000, too wide for its box.
        w.Text3()->setPlainText(NumberedFrame(1, {{15, "1E8"}}) + "\n" + NumberedFrame(2));
        QLineEdit* box = w.Text2(1);
        QCOMPARE(box->text(), QStringLiteral("10000000.00"));
        // A line edit scrolls to keep its cursor in sight. With the cursor at 0 a text that is too
        // wide shows its beginning, not its last digits.
        QCOMPARE(box->cursorPosition(), 0);
        // Two reasons for a tooltip meet here, a text too wide for the box and a damaged value,
        // and neither may replace the other.
        QVERIFY(box->toolTip().contains(QStringLiteral("10000000.00")));
        QVERIFY(box->toolTip().contains(QStringLiteral("\"1E8\"")));
        // A value that fits has no tooltip of its own.
        QCOMPARE(w.Text2(2)->cursorPosition(), 0);
        QVERIFY(w.Text2(2)->toolTip().isEmpty());

        // The counter at a hundred records keeps its "#".
        w.Text3()->setPlainText(Frames(100));
        w.HScroll1()->setFocus();
        QTest::keyClick(w.HScroll1(), Qt::Key_End);
        QCOMPARE(w.Text4()->text(), QStringLiteral("#100 / 100"));
        QCOMPARE(w.Text4()->cursorPosition(), 0);
        // Whether the counter fits depends on the machine's font, so the expected tooltip is
        // worked out from the font metrics, with 8 pixels of the box's width not available to the
        // text.
        const bool fits = w.Text4()->fontMetrics().horizontalAdvance(w.Text4()->text()) < w.Text4()->width() - 8;
        QCOMPARE(w.Text4()->toolTip(), fits ? QString() : QStringLiteral("#100 / 100"));
    }

    void statusLineElidesInTheMiddle()
    {
        Form1& w = *window_;
        // The start names the folder and the end gives the reason, while the run of x lies between
        // them. Both ends must survive and the ellipsis must fall in the middle for the message to
        // stay useful.
        const QString message = QStringLiteral("/home/operator/a very long folder name/") +
                                QString(60, QLatin1Char('x')) +
                                QStringLiteral("/kelvo_01012026.bmp could not be converted: the reason is here");
        w.Label2()->setText(message);
        const QString shown = w.Label2()->ShownText();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.startsWith(QStringLiteral("/home/operator")));
        QVERIFY(shown.endsWith(QStringLiteral("the reason is here")));
        QVERIFY(w.Label2()->fontMetrics().horizontalAdvance(shown) <= w.Label2()->width());
        // Sending the help event directly asks for the tooltip at once, without a real pointer or
        // the usual hover delay. It must hold the full message, not the shortened one.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w.Label2()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.Label2(), &help);
        QTRY_COMPARE(QToolTip::text(), message);
        // A short message shows whole.
        w.Label2()->setText(QStringLiteral("saved"));
        QCOMPARE(w.Label2()->ShownText(), QStringLiteral("saved"));
    }

    void framesAreDrawnInTheWindowColour()
    {
        Form1& w = *window_;
        const QImage picture = w.ClientArea()->grab().toImage();
        const QColor window(240, 240, 240);
        // Inside the frames, where no control stands.
        for (const QPoint& inside :
             {w.Frame1()->geometry().topLeft() + QPoint(738, 100), w.Frame1()->geometry().topLeft() + QPoint(300, 182),
              w.Frame3()->geometry().topLeft() + QPoint(4, 276)}) {
            // The points are in widget units but the image is in device pixels. At a ratio of 2,
            // the first point, (8, 88) + (738, 100) = (746, 188), is pixel (1492, 376).
            QCOMPARE(picture.pixelColor(inside * picture.devicePixelRatio()), window);
        }
    }

    void chartOfAHundredRecordsLabelsWithoutCollisions()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(100));
        tolvrin::ChannelChart* chart = w.MSChart1();
        // The plot area has no size until the chart has been laid out, and the point positions
        // used below depend on it.
        QTRY_VERIFY(chart->chart()->plotArea().width() > 0);
        const QStringList labels = chart->RecordAxisLabels();
        QVERIFY(labels.size() >= 5);
        QVERIFY(labels.size() < 100);
        const QFontMetrics metrics(tolvrin::ChartFont());
        // The first label is also the step, so every label has to be a multiple of it: a first
        // label of 20 must be followed by 40, 60 and so on.
        int step = labels[0].toInt();
        for (int i = 0; i < labels.size(); ++i) QCOMPARE(labels[i].toInt(), step * (i + 1));
        // Neighbouring labels lie one step apart, and the gap must exceed the width of "100", the
        // widest label a hundred records can have.
        QVERIFY(chart->PointPosition(2 * step).x() - chart->PointPosition(step).x() > metrics.horizontalAdvance("100"));

        // A few records are all labelled.
        w.Text3()->setPlainText(Frames(5));
        QCOMPARE(chart->RecordAxisLabels(), (QStringList{"1", "2", "3", "4", "5"}));
    }

    // Large values must be written without decimals, values 0.04 apart need two decimals to give
    // distinct labels, and a single value has no spread of its own to take the decimals from.
    void chartValueAxisWritesPlainNumbers_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("format");
        QTest::newRow("millions") << QList<double>{15e6, 15.5e6, 14.9e6} << QStringLiteral("%.0f");
        QTest::newRow("volts") << QList<double>{6.5, 6.52, 6.48} << QStringLiteral("%.2f");
        QTest::newRow("one value") << QList<double>{3} << QStringLiteral("%.1f");
    }

    void chartValueAxisWritesPlainNumbers()
    {
        QFETCH(QList<double>, values);
        QFETCH(QString, format);
        tolvrin::ChannelChart* chart = window_->MSChart1();
        // The row count is set first; SetRow then picks the current row, counted from 1, and
        // SetData and SetRowLabel apply to that row. The data is handed over as text, as in
        // "6.52".
        chart->SetRowCount(static_cast<int>(values.size()));
        for (int i = 0; i < values.size(); ++i) {
            chart->SetRow(i + 1);
            chart->SetData(QString::number(values[i], 'f', 2));
            chart->SetRowLabel(QString::number(i + 1));
        }
        QCOMPARE(chart->ValueAxis()->labelFormat(), format);
    }

    void pointToolTipStaysWhileThePointerRestsOnIt()
    {
        Form1& w = *window_;
        w.Text3()->setPlainText(Frames(8));
        // The frames carry no time: the question of when they were heard is put away.
        if (QDialog* question = w.PasteTimeQuestion()) question->reject();
        // By default Qt shows hover tooltips just for the active window, so without this the wait
        // for one could run out.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        tolvrin::ChannelChart* chart = w.MSChart1();
        QTRY_VERIFY(chart->chart()->plotArea().width() > 0);
        const QPoint point = chart->PointPosition(6);
        // The mouse moves over the viewport, the widget that receives a graphics view's pointer
        // events, and PointPosition's result is used as a place within it.
        QTest::mouseMove(chart->viewport(), point);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Record 6: 6"));
        // Past the moment the view's own tooltip would come up, the point's stays.
        QTest::qWait(1500);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Record 6: 6"));
        // Away from the points the view's own tooltip shows.
        QTest::mouseMove(chart->viewport(), QPoint(point.x(), 3));
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QStringLiteral("graphical value"), 3000);
    }

private:
    // One folder serves all tests of the run, so files a window leaves there are visible to later
    // ones. It is declared before window_, so it is destroyed after it and outlasts any window
    // that still uses it.
    QTemporaryDir dir_;
    // Owned here, built by init() and null between tests, so it must not be used outside a test
    // slot.
    std::unique_ptr<Form1> window_;
};

// This supplies main() with the application object that widgets need. As the Q_OBJECT class is
// defined in a source file, its generated moc code has to be included after it.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
