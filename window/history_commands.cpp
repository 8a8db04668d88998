// The main window's side of the archive: what it stores from the paste box and
// from recordings, the Archive menu, and what the status line says of it.

#include "ingest/heard_frame.h"
#include "observations/observation_import.h"
#include "time/utc_time.h"
#include "window/form1.h"
#include "window/forwarding_panel.h"
#include "window/history_dialogs.h"
#include "window/history_window.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>
#include <QTimeZone>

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

// Marks the frames the box will hold because they were stored from elsewhere (a
// recording, the Receive window), so that they are not stored again as pasted.
class BoxFrames : public ingest::FrameSink {
public:
    explicit BoxFrames(std::unordered_map<std::string, int>& frames) : frames_(frames) {}
    void Take(const ingest::HeardFrame& frame) override { ++frames_[std::string(frame.Normalised)]; }

private:
    std::unordered_map<std::string, int>& frames_;
};

// Frames that are new in the box since its last change are stored: those after
// a time stamp with its time; for the others the operator is asked once when
// they were heard, and nothing is stored when the question is dismissed. Pasted
// frames are not forwarded unless the operator says so. Frames the box held
// already (the text edited around them, or put there from a recording or the
// Receive window) are not stored again.
void Form1::StorePastedFrames(std::string_view text)
{
    // The frames new in this change: those with a time stamp ready to store,
    // the others waiting for a time.
    struct NewFrames : ingest::FrameSink {
        NewFrames(const std::unordered_map<std::string, int>& before) : before_(before) {}
        void Take(const ingest::HeardFrame& frame) override
        {
            std::string normalised(frame.Normalised);
            const auto known = before_.find(normalised);
            const int seen = ++Now[std::move(normalised)];
            if (known != before_.end() && seen <= known->second) return;
            if (frame.Heard.ReceivedMs)
                Stamped.push_back(archive::ToStore(frame, *frame.Heard.ReceivedMs));
            else
                Unstamped.push_back(archive::ToStore(frame, 0));
        }
        const std::unordered_map<std::string, int>& before_;
        std::unordered_map<std::string, int> Now;
        std::vector<archive::FrameToStore> Stamped, Unstamped;
    } frames(boxFrames_);
    ingest::FramePath path({&frames});
    ingest::Hearing heard{std::nullopt, {ingest::SourceKind::Paste, "paste", std::nullopt}, {}, std::nullopt, false};
    EachBoxLine(text, [&](std::string_view line) {
        // Read as the batch decoder reads a log: a time stamp is the frame's time.
        const auto stamp = archive::SplitTimeStamp(line);
        // A stamp that names no time (2026-02-30) leaves the time to the question below.
        heard.ReceivedMs = stamp ? stamp->Ms : std::nullopt;
        path.Take(stamp ? stamp->Rest : line, heard);
    });
    boxFrames_ = std::move(frames.Now);
    if (!store_->Settings().Keep) return;
    if (!frames.Stamped.empty()) store_->Store(std::move(frames.Stamped));
    if (frames.Unstamped.empty()) return;
    const int count = static_cast<int>(frames.Unstamped.size());
    auto* question = new PasteTimeDialog(count, NowMs(), this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QDialog::accepted, this, [this, question, unstamped = std::move(frames.Unstamped)]() mutable {
        const std::int64_t heardMs = question->HeardMs();
        for (archive::FrameToStore& frame : unstamped) {
            frame.Heard.ReceivedMs = heardMs;
            frame.Heard.Forward = question->Forward();
        }
        const auto count = static_cast<int>(unstamped.size());
        store_->Store(std::move(unstamped));
        label2_->setText(QStringLiteral("%1 pasted %2 stored as heard at %3%4.")
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("frame is") : QStringLiteral("frames are"))
                             .arg(QDateTime::fromMSecsSinceEpoch(heardMs, QTimeZone::utc())
                                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")))
                             .arg(question->Forward() ? QStringLiteral(", to be forwarded") : QString()));
    });
    connect(question, &QDialog::rejected, this, [this, count] {
        label2_->setText(QStringLiteral("%1 pasted %2 no time stamp and %3 not stored.")
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("frame has") : QStringLiteral("frames have"))
                             .arg(count == 1 ? QStringLiteral("is") : QStringLiteral("are")));
    });
    pasteQuestion_ = question;
    // The window stays in use, and keeps the focus, while the question waits
    // for an answer.
    question->setWindowModality(Qt::NonModal);
    question->setAttribute(Qt::WA_ShowWithoutActivating);
    question->show();
}

// A recording's frames get its start plus their offset in it. The start comes
// from the file name, else from its date tag, else from the operator, who is
// shown the file's modification time and told that it is one; the window stays
// live meanwhile.
void Form1::StoreRecordingFrames(const QString& path, const audio::RecordingResult& result)
{
    const archive::RecordingOrigin origin = archive::OriginOf(QFile::encodeName(path).toStdString(), result.DateTag,
                                                              std::nullopt);
    // The box will hold them: no paste of their own.
    BoxFrames box(boxFrames_);
    archive::FrameBatch batch;
    ingest::FramePath frames({&box, &batch});
    ingest::TakeRecordingLines(frames, result.Lines, origin.StartMs, origin.Source, {});
    if (frames.Frames() == 0 || !store_->Settings().Keep) return;
    if (origin.StartMs) {
        store_->Store(std::move(batch.Frames));
        return;
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    auto* question = new RecordingStartDialog(path, modified.isValid() ? modified.toMSecsSinceEpoch() : NowMs(), this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QDialog::accepted, this, [this, question, lines = result.Lines, source = origin.Source] {
        archive::FrameBatch timed;
        ingest::FramePath frames({&timed});
        ingest::TakeRecordingLines(frames, lines, question->StartMs(), source, {});
        store_->Store(std::move(timed.Frames));
    });
    connect(question, &QDialog::rejected, this, [this, path] {
        label2_->setText(QStringLiteral("The frames of %1 are not stored in the archive.").arg(path));
    });
    startQuestion_ = question;
    question->open();
}

// A frame the Receive window heard: stored once, as heard live, then shown in
// the paste box, which does not store it again.
void Form1::TakeHeardFrame(const QString& line, qint64 receivedMs, std::optional<double> confidence,
                           const QString& source)
{
    BoxFrames box(boxFrames_);
    archive::FrameBatch batch;
    ingest::FramePath frames({&box, &batch});
    frames.Take(line.toStdString(),
                {receivedMs, {ingest::SourceKind::Live, source.toStdString(), std::nullopt}, {}, confidence, true});
    if (store_->Settings().Keep && !batch.Frames.empty()) store_->Store(std::move(batch.Frames));
    AppendLine(line);
}

RecordingStartDialog* Form1::RecordingStartQuestion() const { return startQuestion_; }

PasteTimeDialog* Form1::PasteTimeQuestion() const { return pasteQuestion_; }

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
