/*
 * Asks the operator for times that frames lack, and edits the archive's settings. Moments go in
 * and out as milliseconds since the Unix epoch; the editors work in UTC, and local time is only
 * shown for comparison. The dialogs store nothing: the answers stay in their widgets, and the
 * caller reads them through the getters once the dialog is accepted. The settings dialog runs the
 * call sign and locator through ingest::ReadStation twice, in accept() to refuse bad ones and in
 * Settings() to get the form to keep.
 */
#include "window/history_dialogs.h"

#include "ingest/heard_frame.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace tolvrin {

// Without milliseconds the fraction is cut off, not rounded: 1500 gives "1970-01-01 00:00:01 UTC",
// and with them "1970-01-01 00:00:01.500 UTC".
QString UtcText(std::int64_t ms, bool withMilliseconds)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return t.toString(withMilliseconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC");
}

// The "t" in the format adds the time zone, which tells apart the two passes through the hour that
// is repeated when summer time ends.
QString LocalTimeTip(std::int64_t ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return QStringLiteral("Local time: ") + t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

namespace {

// An editor of a UTC time to the second, with a calendar.
QDateTimeEdit* UtcTimeEdit(std::int64_t ms, const QString& name, QWidget* parent)
{
    auto* edit = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), parent);
    edit->setObjectName(name);
    // Makes the editor read its digits as UTC. Left at local time, 10:15 typed at UTC+2 would come
    // back as 08:15 UTC.
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    return edit;
}

}  // namespace

RecordingStartDialog::RecordingStartDialog(const QString& path, std::int64_t suggestedMs, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("When did the recording begin?"));
    auto* layout = new QVBoxLayout(this);
    // Both values go in with one arg() call, which replaces them in a single pass. With two
    // chained calls, a file named "pass%2.wav" would have the time put into its name.
    auto* text = new QLabel(
        QStringLiteral("The name of %1 carries no time, so the archive needs to know when the recording "
                       "began (UTC) to give its frames their times.\n"
                       "The time below is the file's modification time, %2: that is when the file was last "
                       "written, often the end of the recording or a copy made later.")
            .arg(QFileInfo(path).fileName(), UtcText(suggestedMs)),
        this);
    text->setWordWrap(true);
    layout->addWidget(text);
    edit_ = UtcTimeEdit(suggestedMs, QStringLiteral("RecordingStart"), this);
    layout->addWidget(edit_);
    local_ = new QLabel(this);
    layout->addWidget(local_);
    connect(edit_, &QDateTimeEdit::dateTimeChanged, this, &RecordingStartDialog::ShowLocalTime);
    // The signal reports only later changes, so the first text is set by hand. This needs both
    // edit_ and local_ to exist.
    ShowLocalTime();

    auto* buttons = new QDialogButtonBox(this);
    // The role, not the label, decides which signal of the button box a click raises.
    store_ = buttons->addButton(QStringLiteral("Store with this start"), QDialogButtonBox::AcceptRole);
    skip_ = buttons->addButton(QStringLiteral("Do not store"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the editor as it stands, so it also serves ShowLocalTime while the operator is still
// typing. The caller adds each frame's offset in the recording to it.
std::int64_t RecordingStartDialog::StartMs() const { return edit_->dateTime().toMSecsSinceEpoch(); }

void RecordingStartDialog::ShowLocalTime()
{
    local_->setText(LocalTimeTip(StartMs()));
    edit_->setToolTip(local_->text());
}

// nowMs is kept as the answer for "Heard just now", so it should be the moment of the paste.
PasteTimeDialog::PasteTimeDialog(int frames, std::int64_t nowMs, QWidget* parent) : QDialog(parent), nowMs_(nowMs)
{
    setWindowTitle(QStringLiteral("When were the pasted frames heard?"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel((frames == 1 ? QStringLiteral("The pasted frame carries no time stamp.")
                                         : QStringLiteral("The %1 pasted frames carry no time stamp.").arg(frames)) +
                                QStringLiteral(" The archive keeps every frame with the time it was heard (UTC), and "
                                               "frames pasted from an old log were not heard now."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    justNow_ = new QRadioButton(QStringLiteral("Heard just now"), this);
    justNow_->setObjectName(QStringLiteral("PasteHeardNow"));
    // Radio buttons with the same parent exclude each other, so with this one checked at the start
    // there is always exactly one choice.
    justNow_->setChecked(true);
    layout->addWidget(justNow_);
    at_ = new QRadioButton(QStringLiteral("Heard at (UTC):"), this);
    at_->setObjectName(QStringLiteral("PasteHeardAt"));
    layout->addWidget(at_);
    edit_ = UtcTimeEdit(nowMs, QStringLiteral("PasteTime"), this);
    // at_ starts unchecked and toggled comes only on a change, so the first state is set here.
    // Going back to "Heard just now" disables the editor but keeps the time entered.
    edit_->setEnabled(false);
    layout->addWidget(edit_);
    connect(at_, &QRadioButton::toggled, edit_, &QWidget::setEnabled);
    forward_ = new QCheckBox(QStringLiteral("Also forward them to SatNOGS DB (when forwarding is on)"), this);
    forward_->setObjectName(QStringLiteral("PasteForward"));
    layout->addWidget(forward_);
    auto* buttons = new QDialogButtonBox(this);
    store_ = buttons->addButton(QStringLiteral("Store"), QDialogButtonBox::AcceptRole);
    skip_ = buttons->addButton(QStringLiteral("Do not store"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// "Just now" is the time given to the constructor, not that of the click: frames pasted at
// 10:15:02 and answered for at 10:20:00 get 10:15:02. The caller gives this one time to all the
// frames the question covers.
std::int64_t PasteTimeDialog::HeardMs() const
{
    return at_->isChecked() ? edit_->dateTime().toMSecsSinceEpoch() : nowMs_;
}

bool PasteTimeDialog::Forward() const { return forward_->isChecked(); }

ArchiveSettingsDialog::ArchiveSettingsDialog(const ArchiveSettings& settings, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Archive settings"));
    auto* form = new QFormLayout(this);
    location_ = new QLineEdit(settings.Location, this);
    location_->setObjectName(QStringLiteral("ArchiveLocation"));
    // Shows where the archive goes while the box is empty; Settings() still returns an empty
    // location then, not this path.
    location_->setPlaceholderText(QString::fromStdString(archive::DefaultLocation()));
    location_->setToolTip(
        QStringLiteral("An archive file, or a postgresql:// URL for a shared archive; "
                       "empty for the default file"));
    form->addRow(QStringLiteral("Archive:"), location_);
    call_ = new QLineEdit(settings.CallSign, this);
    call_->setObjectName(QStringLiteral("StationCall"));
    form->addRow(QStringLiteral("Call sign:"), call_);
    locator_ = new QLineEdit(settings.Locator, this);
    locator_->setObjectName(QStringLiteral("StationLocator"));
    locator_->setToolTip(QStringLiteral("Maidenhead locator, for example JO62qm"));
    form->addRow(QStringLiteral("Locator:"), locator_);
    keep_ = new QCheckBox(QStringLiteral("Keep the frames pasted and decoded in the archive"), this);
    keep_->setChecked(settings.Keep);
    form->addRow(keep_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("ArchiveSettingsProblem"));
    problem_->setWordWrap(true);
    // Takes up no room in the form until accept() has something to say.
    problem_->hide();
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Although it names QDialog::accept, this runs the override below, because a pointer to a
    // virtual function calls the object's own version.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Meant to be read after the dialog is accepted: the problems ReadStation returns are dropped
// here, since accept() lets through only entries for which it reports none.
ArchiveSettings ArchiveSettingsDialog::Settings() const
{
    // As stored with each frame: the call sign in capitals, the locator as AA00aa.
    ingest::Station station;
    (void)ingest::ReadStation(call_->text().trimmed().toStdString(), locator_->text().trimmed().toStdString(), station);
    return {location_->text().trimmed(), QString::fromStdString(station.CallSign),
            QString::fromStdString(station.Locator), keep_->isChecked()};
}

// Shows one problem at a time, the call sign's before the locator's. When both are wrong, the
// locator's turn comes at the next OK, after the call sign is mended.
void ArchiveSettingsDialog::accept()
{
    const QString call = call_->text().trimmed(), locator = locator_->text().trimmed();
    ingest::Station station;
    const ingest::StationProblems problems = ingest::ReadStation(call.toStdString(), locator.toStdString(), station);
    QLineEdit* wrong = nullptr;
    if (!problems.CallSign.empty()) {
        problem_->setText(QStringLiteral("\u201C%1\u201D %2").arg(call, QString::fromStdString(problems.CallSign)));
        wrong = call_;
    } else if (!problems.Locator.empty()) {
        problem_->setText(QStringLiteral("\u201C%1\u201D %2").arg(locator, QString::fromStdString(problems.Locator)));
        wrong = locator_;
    }
    // Returning without QDialog::accept() keeps the dialog open and its caller waiting. The wrong
    // entry is selected, so typing replaces it.
    if (wrong != nullptr) {
        problem_->show();
        wrong->setFocus();
        wrong->selectAll();
        return;
    }
    QDialog::accept();
}

}  // namespace tolvrin
