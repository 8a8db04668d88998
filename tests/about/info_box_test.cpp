// The about box and the command that keeps one of it, on the offscreen platform.

#include "about/info_box.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace tolvrin {
namespace {

// A missing label gives a text that names it, so the comparison in the caller fails with a
// readable message and not on a null pointer.
QString LabelText(const QWidget& box, const char* name)
{
    const auto* label = box.findChild<QLabel*>(QLatin1String(name));
    return label != nullptr ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// A failing check returns from this helper only; Qt Test still marks the running test as failed,
// but the caller goes on with its next line.
void CheckLoadedTexts(const QWidget& box)
{
    QCOMPARE(LabelText(box, "Label2"), QStringLiteral("Version 0.1    (02 July 2017)"));
    QVERIFY(LabelText(box, "Label11").startsWith(QStringLiteral("THE SOFTWARE IS PROVIDED \"AS IS\"")));
}

// A closed box stays among the top-level widgets until it is deleted, so only visible ones are
// counted.
int OpenBoxes()
{
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        count += qobject_cast<const Info*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
    }
    return count;
}

// Deferred deletions normally wait for control to return to the event loop, which does not happen
// inside a test function. Sending these events by hand makes them happen now.
void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The warranty paragraph of the licence file, its lines joined.
QString LicenceDisclaimer()
{
    QFile file(QStringLiteral(TOLVRIN_LICENSE_FILE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QStringLiteral("<cannot read %1>").arg(file.fileName());
    }
    const QString text = QString::fromUtf8(file.readAll());
    // The search minds the case, so "the Software" earlier in the licence does not match.
    // simplified() turns line breaks and runs of spaces into single spaces, which lets the text
    // equal the label's.
    return text.mid(text.indexOf(QStringLiteral("THE SOFTWARE"))).simplified();
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except cleanup and the slots ending in
// _data, which supply rows.
class InfoBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test and every data row, so that a deletion posted in one is not left over
    // for the next.
    void cleanup() { DeleteClosedWindows(); }

    void showsVersionAndDisclaimer()
    {
        InfoCommand info;
        const Info* box = info.Show(nullptr);
        QCOMPARE(LabelText(*box, "Label2"), QStringLiteral("Version 0.1    (02 July 2017)"));
        const QString disclaimer = LabelText(*box, "Label11");
        QCOMPARE(disclaimer, LicenceDisclaimer());
        // Equal to its own upper case means that the text holds no small letters. The length below
        // also pins the text itself, since the label and the licence file could change together
        // and still agree.
        QCOMPARE(disclaimer, disclaimer.toUpper());
        QCOMPARE(disclaimer.size(), 485);
    }

    void twoCommandsLeaveOneBox()
    {
        QWidget owner;
        owner.show();
        InfoCommand info;
        Info* first = info.Show(&owner);
        Info* second = info.Show(&owner);
        QCOMPARE(second, first);
        QCOMPARE(info.Current(), first);
        QCOMPARE(OpenBoxes(), 1);
    }

    void reopenedBoxIsFilledAgain()
    {
        InfoCommand info;
        QPointer<Info> first = info.Show(nullptr);
        QVERIFY(first->close());
        // Checked before the deletion runs: closing alone must make the command let go of its box,
        // while the object still exists.
        QCOMPARE(info.Current(), nullptr);
        DeleteClosedWindows();
        // A QPointer turns null when its object is destroyed, so this proves a real deletion and
        // not just a hidden window.
        QVERIFY(first.isNull());

        const Info* second = info.Show(nullptr);
        QVERIFY(second != nullptr);
        QVERIFY(second->isVisible());
        CheckLoadedTexts(*second);
        QCOMPARE(OpenBoxes(), 1);
    }

    // Closing posts the box's deletion; a Show before it happens must not bring
    // back the box that is about to go.
    void showRightAfterCloseGivesALastingBox()
    {
        InfoCommand info;
        QPointer<Info> first = info.Show(nullptr);
        first->close();
        QPointer<Info> second = info.Show(nullptr);
        // No deletion ran between close and Show, so the first box was still alive when the second
        // was asked for. Now the first must go and the second stay.
        DeleteClosedWindows();
        QVERIFY(first.isNull());
        QVERIFY(!second.isNull());
        QVERIFY(second->isVisible());
        QCOMPARE(info.Current(), second.data());
        CheckLoadedTexts(*second);
    }

    void boxIsAFixedModelessWindowWithCloseBoxOnly()
    {
        QWidget owner;
        owner.show();
        InfoCommand info;
        const Info* box = info.Show(&owner);
        QCOMPARE(box->windowTitle(), QStringLiteral("Info"));
        const Qt::WindowFlags flags = box->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(box->minimumSize(), QSize(572, 299));
        QCOMPARE(box->maximumSize(), QSize(572, 299));
        QCOMPARE(box->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(!box->windowIcon().isNull());
        // Modeless is checked from three sides: the box's own setting, the application having no
        // modal widget, and the owner still taking input.
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(owner.isEnabled());
    }

    void newBoxIsCentredOnItsOwner()
    {
        QWidget owner;
        // The owner covers x 40 to 797 and y 60 to 656 without its frame, which puts its centre at
        // (418, 358), well away from the screen's corner.
        owner.setGeometry(40, 60, 758, 597);
        owner.show();
        InfoCommand info;
        const Info* box = info.Show(&owner);
        const QPoint offset = box->frameGeometry().center() - owner.frameGeometry().center();
        // The window frame is only known once the box is shown, so allow its width.
        QVERIFY2(std::abs(offset.x()) <= 4 && std::abs(offset.y()) <= 4,
                 qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
    }

    // A font standing in for a missing face must still fit every text in its
    // label: the labels clip what does not fit.
    void textsFitTheirLabels_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Label8", "Label10", "Label11"}) {
            // The row carries the label's name, so a failure tells which label is too small.
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void textsFitTheirLabels()
    {
        QFETCH(QString, name);
        InfoCommand info;
        const Info* box = info.Show(nullptr);
        const auto* label = box->findChild<QLabel*>(name);
        QVERIFY(label != nullptr);
        QVERIFY(!label->text().isEmpty());
        // The text is wrapped at the label's width, and the rectangle grows past the label's
        // height if the lines need more. Passing the alignment puts it where the label would draw
        // it, so an overflow at the top counts as well.
        const QRect needed = QFontMetrics(label->font())
                                 .boundingRect(QRect(QPoint(), label->size()),
                                               static_cast<int>(label->alignment()) | Qt::TextWordWrap, label->text());
        QVERIFY2(label->rect().contains(needed), qPrintable(QStringLiteral("needs %1 x %2, has %3 x %4")
                                                                .arg(needed.width())
                                                                .arg(needed.height())
                                                                .arg(label->width())
                                                                .arg(label->height())));
        // A label may hold its text and still stick out of the window, so its place is also
        // checked in the box's coordinates.
        const QRect inBox(label->mapTo(box, QPoint()), label->size());
        QVERIFY(box->rect().contains(inBox));
    }

    void picturesAreEmbedded()
    {
        InfoCommand info;
        const Info* box = info.Show(nullptr);
        const auto* image = box->findChild<QLabel*>(QStringLiteral("Image1"));
        QVERIFY(image != nullptr);
        const QImage picture = image->pixmap().toImage();
        // Without a picture the size is 0 x 0 and the test ends here; the loops below would
        // otherwise check no pixel and pass.
        QCOMPARE(picture.size(), QSize(256, 163));
        // Grey tones: JPEG leaves at most a trace of colour.
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // The spread is the largest channel less the smallest: (122, 118, 117) gives 5 and
                // passes, (130, 120, 120) gives 10 and fails.
                const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                QVERIFY2(spread <= 6, qPrintable(QStringLiteral("colour at %1, %2").arg(x).arg(y)));
            }
        }

        const QImage icon = QImage(QStringLiteral(":/tolvrin/icon.png"));
        // A missing resource gives a null image of size 0 x 0, so this fails before a pixel is
        // read. The two pixels then show a transparent corner and an opaque middle.
        QCOMPARE(icon.size(), QSize(64, 64));
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(icon.pixelColor(32, 40).alpha(), 255);
        QVERIFY(!WindowIcon().isNull());
    }

    void commandTakesAnOpenBoxAlong()
    {
        QPointer<Info> box;
        {
            InfoCommand info;
            box = info.Show(nullptr);
        }
        // The box has no owner that could delete it, and no posted events are sent here, so the
        // command's destructor must have deleted it at once.
        QVERIFY(box.isNull());
    }
};

}  // namespace tolvrin

// Supplies main() with the QApplication that widgets need. The moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tolvrin::InfoBoxTest)
#include "info_box_test.moc"
