// The main window's side of the archive: what it stores from the paste box and
// from recordings, the Archive menu, and what the status line says of it.

#include "form1.h"
#include "forwarding_panel.h"
#include "history_dialogs.h"
#include "history_window.h"
#include "observation_import.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>


namespace tolvrin {
namespace {

std::int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Each line of the decoder's text (lines ended by CR LF).
template <typename Handler>
void EachBoxLine(std::string_view text, Handler&& handler)
{
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        handler(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
}

}  // namespace

void Form1::BuildArchiveMenu()
{
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Archive"));
    menu->setObjectName(QStringLiteral("MnuArchive"));
    mnuHistory_ = menu->addAction(QStringLiteral("History..."));
    mnuHistory_->setObjectName(QStringLiteral("MnuHistory"));
    mnuArchiveSettings_ = menu->addAction(QStringLiteral("Settings..."));
    mnuArchiveSettings_->setObjectName(QStringLiteral("MnuArchiveSettings"));
    connect(mnuHistory_, &QAction::triggered, this, &Form1::MnuHistory_Click);
    connect(mnuArchiveSettings_, &QAction::triggered, this, &Form1::MnuArchiveSettings_Click);
}

// Frames that are new in the box since its last change are stored with the time
// of this change: a paste, or a frame typed to its end. Frames the box held
// already (the text edited around them, or decoded from a recording) are not.
void Form1::StorePastedFrames(std::string_view text)
{
    std::unordered_map<std::string, int> now;
    std::vector<archive::FrameToStore> frames;
    std::string normalised, capitals;
    const std::int64_t pastedMs = NowMs();
    EachBoxLine(text, [&](std::string_view line) {
        NormaliseLine(line, normalised, capitals);
        if (!IsBeaconFrame(normalised)) return;
        const int seen = ++now[normalised];
        const auto before = boxFrames_.find(normalised);
        if (before != boxFrames_.end() && seen <= before->second) return;
        archive::FrameToStore& frame = frames.emplace_back();
        DecodeFrame(normalised, frame.Record);
        frame.Record.RawLine = capitals;
        frame.Heard.ReceivedMs = pastedMs;
        frame.Heard.From = {archive::SourceKind::Paste, "paste", std::nullopt};
    });
    boxFrames_ = std::move(now);
    store_->Store(std::move(frames));
}

// A recording's frames get its start plus their offset in it. The start comes
// from the file name, else from its date tag, else from the operator, who is
// shown the file's modification time and told that it is one; the window stays
// live meanwhile.
void Form1::StoreRecordingFrames(const QString& path, const audio::RecordingResult& result)
{
    const archive::RecordingOrigin origin = archive::OriginOf(QFile::encodeName(path).toStdString(), result.DateTag, std::nullopt);
    std::vector<archive::FrameToStore> frames = archive::FramesHeard(result, origin, {});
    std::string normalised, capitals;
    for (const archive::FrameToStore& frame : frames) {
        // The box will hold it: no paste of its own.
        NormaliseLine(frame.Record.RawLine, normalised, capitals);
        ++boxFrames_[normalised];
    }
    if (frames.empty() || !store_->Settings().Keep) return;
    if (origin.StartMs) {
        store_->Store(std::move(frames));
        return;
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    auto* question = new RecordingStartDialog(path, modified.isValid() ? modified.toMSecsSinceEpoch() : NowMs(), this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QDialog::accepted, this, [this, question, frames = std::move(frames)]() mutable {
        for (archive::FrameToStore& frame : frames) frame.Heard.ReceivedMs += question->StartMs();
        store_->Store(std::move(frames));
    });
    connect(question, &QDialog::rejected, this, [this, path] {
        label2_->setText(QStringLiteral("The frames of %1 are not stored in the archive.").arg(path));
    });
    startQuestion_ = question;
    question->open();
}

RecordingStartDialog* Form1::RecordingStartQuestion() const { return startQuestion_; }

void Form1::ShowArchiveAttempt(const QString& message, int waiting)
{
    if (!message.isEmpty()) {
        archiveFailing_ = true;
        label2_->setText(message);
        return;
    }
    if (archiveFailing_ && waiting == 0) {
        archiveFailing_ = false;
        label2_->setText(QStringLiteral("The waiting frames are stored in archive %1.").arg(store_->ShownLocation()));
    }
}

void Form1::MnuArchiveSettings_Click()
{
    ArchiveSettingsDialog dialog(store_->Settings(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const ArchiveSettings settings = dialog.Settings();
    QSettings stored;
    settings.Save(stored);
    store_->Apply(settings);
    if (history_) history_->SetLocation(settings.EffectiveLocation());
    forwarding_->SetArchiveLocation(settings.EffectiveLocation());
}

void Form1::MnuHistory_Click()
{
    if (!history_) {
        history_ = new HistoryWindow(store_->Settings().EffectiveLocation(), this);
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

}  // namespace tolvrin
