#pragma once
// The station's settings for forwarding frames to SatNOGS DB, kept with
// QSettings, and the dialog that edits them. Forwarding is off until the
// operator turns it on.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSettings;

namespace tolvrin {

struct ForwardingSettings {
    bool Enabled = false;
    QString CallSign;
    QString Latitude;  // degrees as typed, north positive
    QString Longitude;  // degrees as typed, east positive
    QString Url;  // the telemetry endpoint
};

ForwardingSettings LoadForwardingSettings(QSettings& settings);
void SaveForwardingSettings(QSettings& settings, const ForwardingSettings& values);
// What is wrong with the settings, one problem a line; empty when they can be used.
QString ForwardingProblems(const ForwardingSettings& values);

class ForwardingSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ForwardingSettingsDialog(const ForwardingSettings& values, QWidget* parent = nullptr);

    ForwardingSettings Values() const;

    QCheckBox* EnabledBox() const { return enabled_; }
    QLineEdit* CallSignBox() const { return callSign_; }
    QLineEdit* LatitudeBox() const { return latitude_; }
    QLineEdit* LongitudeBox() const { return longitude_; }
    QLineEdit* UrlBox() const { return url_; }
    QLabel* ProblemLine() const { return problem_; }

    // Closes only with settings that can be used while forwarding is on.
    void accept() override;

private:
    QCheckBox* enabled_;
    QLineEdit* callSign_;
    QLineEdit* latitude_;
    QLineEdit* longitude_;
    QLineEdit* url_;
    QLabel* problem_;
};

}  // namespace tolvrin
