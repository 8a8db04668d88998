#pragma once
// The small dialogs of the archive: when a recording began, and the archive's
// settings.

#include "window/history_store.h"

#include <QDialog>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tolvrin {

// Asks when a recording began, in UTC, when its name does not say. The editor
// starts at the suggested time (the file's modification time) and says so.
class RecordingStartDialog : public QDialog {
    Q_OBJECT
public:
    RecordingStartDialog(const QString& path, std::int64_t suggestedMs, QWidget* parent = nullptr);
    QDateTimeEdit* StartEdit() const { return edit_; }
    QPushButton* StoreButton() const { return store_; }
    QPushButton* SkipButton() const { return skip_; }
    std::int64_t StartMs() const;

private:
    void ShowLocalTime();
    QDateTimeEdit* edit_ = nullptr;
    QLabel* local_ = nullptr;
    QPushButton* store_ = nullptr;
    QPushButton* skip_ = nullptr;
};

// Asks when the pasted frames that carry no time stamp were heard: just now, at
// a time the operator enters, or not at all (they are not stored). Closing it
// stores nothing. They go to SatNOGS DB only when the operator ticks the box.
class PasteTimeDialog : public QDialog {
    Q_OBJECT
public:
    PasteTimeDialog(int frames, std::int64_t nowMs, QWidget* parent = nullptr);
    QRadioButton* JustNowChoice() const { return justNow_; }
    QRadioButton* AtChoice() const { return at_; }
    QDateTimeEdit* AtEdit() const { return edit_; }
    QCheckBox* ForwardBox() const { return forward_; }
    QPushButton* StoreButton() const { return store_; }
    QPushButton* SkipButton() const { return skip_; }
    std::int64_t HeardMs() const;
    bool Forward() const;

private:
    std::int64_t nowMs_;
    QRadioButton* justNow_ = nullptr;
    QRadioButton* at_ = nullptr;
    QDateTimeEdit* edit_ = nullptr;
    QCheckBox* forward_ = nullptr;
    QPushButton* store_ = nullptr;
    QPushButton* skip_ = nullptr;
};

class ArchiveSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ArchiveSettingsDialog(const ArchiveSettings& settings, QWidget* parent = nullptr);
    ArchiveSettings Settings() const;
    QLineEdit* LocationEdit() const { return location_; }
    QLineEdit* CallSignEdit() const { return call_; }
    QLineEdit* LocatorEdit() const { return locator_; }
    QCheckBox* KeepBox() const { return keep_; }
    QLabel* ProblemLine() const { return problem_; }
    // Stays open while the call sign or the locator is none.
    void accept() override;

private:
    QLineEdit* location_ = nullptr;
    QLineEdit* call_ = nullptr;
    QLineEdit* locator_ = nullptr;
    QCheckBox* keep_ = nullptr;
    QLabel* problem_ = nullptr;
};

// "2026-12-13 10:15:02 UTC" and, for a tooltip, the same moment in local time.
QString UtcText(std::int64_t ms, bool withMilliseconds = false);
QString LocalTimeTip(std::int64_t ms);

}  // namespace tolvrin
