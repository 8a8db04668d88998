/*
 * Keeps the forwarding settings in the "forwarding" group of a QSettings and lets the operator
 * edit them in a dialog. The dialog copies the values into its boxes when it is made and hands
 * them back through Values(); it saves nothing itself, so its user passes the result to
 * SaveForwardingSettings. On OK the entries go through ForwardingProblems first. The position
 * stays text from the settings to the dialog and back, and is parsed only to check it.
 */
#include "window/forwarding_settings.h"

#include "forward/sids_client.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace tolvrin {

// A fallback applies only while its key is absent: forwarding off, the station's call sign, an
// empty position, the default URL. A call sign saved as empty text is a present key, so the
// station's is no longer used after that.
ForwardingSettings LoadForwardingSettings(QSettings& settings)
{
    ForwardingSettings values;
    // The station's call sign of the archive settings, until forwarding has its own.
    const QVariant stationCall = settings.value(QStringLiteral("station/call"));
    // The station's call sign has to be read before this: inside the group its key would be looked
    // up as "forwarding/station/call".
    settings.beginGroup(QStringLiteral("forwarding"));
    values.Enabled = settings.value(QStringLiteral("enabled"), false).toBool();
    values.CallSign = settings.value(QStringLiteral("callsign"), stationCall).toString();
    values.Latitude = settings.value(QStringLiteral("latitude")).toString();
    values.Longitude = settings.value(QStringLiteral("longitude")).toString();
    values.Url = settings.value(QStringLiteral("url"), QString::fromUtf8(archive::DefaultSidsUrl)).toString();
    // The QSettings belongs to the caller, and without this its later keys would still get the
    // group's prefix.
    settings.endGroup();
    return values;
}

void SaveForwardingSettings(QSettings& settings, const ForwardingSettings& values)
{
    settings.beginGroup(QStringLiteral("forwarding"));
    settings.setValue(QStringLiteral("enabled"), values.Enabled);
    settings.setValue(QStringLiteral("callsign"), values.CallSign);
    settings.setValue(QStringLiteral("latitude"), values.Latitude);
    settings.setValue(QStringLiteral("longitude"), values.Longitude);
    settings.setValue(QStringLiteral("url"), values.Url);
    settings.endGroup();
    // Writes the values out now rather than at some later pass of the event loop.
    settings.sync();
}

// The checks put their parsed results in call and degrees, which are thrown away; only the
// messages count. Latitude and longitude can share one variable for that reason.
QString ForwardingProblems(const ForwardingSettings& values)
{
    std::string call;
    double degrees = 0;
    QStringList problems;
    // The list is built in full before the loop starts, so all four checks run even when the first
    // one fails. A bad call sign together with a bad URL gives two lines, the call sign's first.
    for (const std::string& problem : {archive::CheckCallSign(values.CallSign.toStdString(), call),
                                       archive::ParseLatitude(values.Latitude.toStdString(), degrees),
                                       archive::ParseLongitude(values.Longitude.toStdString(), degrees),
                                       archive::CheckEndpoint(values.Url.toStdString())}) {
        if (!problem.empty()) problems << QString::fromStdString(problem);
    }
    return problems.join(QLatin1Char('\n'));
}

ForwardingSettingsDialog::ForwardingSettingsDialog(const ForwardingSettings& values, QWidget* parent)
    : QDialog(parent), enabled_(new QCheckBox(QStringLiteral("Forward frames to SatNOGS DB"), this)),
      callSign_(new QLineEdit(values.CallSign, this)), latitude_(new QLineEdit(values.Latitude, this)),
      longitude_(new QLineEdit(values.Longitude, this)), url_(new QLineEdit(values.Url, this)),
      problem_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("SatNOGS forwarding"));
    setObjectName(QStringLiteral("ForwardingSettings"));
    enabled_->setChecked(values.Enabled);
    enabled_->setObjectName(QStringLiteral("ForwardEnabled"));
    callSign_->setObjectName(QStringLiteral("ForwardCallSign"));
    latitude_->setObjectName(QStringLiteral("ForwardLatitude"));
    longitude_->setObjectName(QStringLiteral("ForwardLongitude"));
    url_->setObjectName(QStringLiteral("ForwardUrl"));
    // Placeholders are only hints: a box left empty still gives empty text in Values().
    callSign_->setPlaceholderText(QStringLiteral("DL1ABC"));
    latitude_->setPlaceholderText(QStringLiteral("45.6 (negative for south)"));
    longitude_->setPlaceholderText(QStringLiteral("12.3 (negative for west)"));
    problem_->setObjectName(QStringLiteral("ForwardProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    problem_->setWordWrap(true);

    auto* note = new QLabel(QStringLiteral("Each frame in the archive is sent once, with the station's call sign and "
                                           "place. Forwarding begins with the frames stored after it is first "
                                           "turned on; earlier ones are sent only with tolvrin-archive forward "
                                           "--since."),
                            this);
    note->setWordWrap(true);
    // Made without a parent; addLayout below hands it to the dialog's layout, which then owns it.
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Call sign"), callSign_);
    form->addRow(QStringLiteral("Latitude (°)"), latitude_);
    form->addRow(QStringLiteral("Longitude (°)"), longitude_);
    form->addRow(QStringLiteral("Server URL"), url_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ForwardingSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ForwardingSettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(enabled_);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

// The braces fill the struct by position, so this order must follow the fields of
// ForwardingSettings. Four of them are QString, and a swapped pair would still compile.
ForwardingSettings ForwardingSettingsDialog::Values() const
{
    return {enabled_->isChecked(), callSign_->text().trimmed(), latitude_->text().trimmed(),
            longitude_->text().trimmed(), url_->text().trimmed()};
}

void ForwardingSettingsDialog::accept()
{
    const ForwardingSettings values = Values();
    // Settings that are off may be half filled in; they are checked when turned on.
    const QString problems = values.Enabled ? ForwardingProblems(values) : QString();
    // Set on each attempt, so an empty result also clears the message of an earlier one.
    problem_->setText(problems);
    if (problems.isEmpty()) QDialog::accept();
}

}  // namespace tolvrin
