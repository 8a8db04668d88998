#include "about/info_box.h"

#include "look/look.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

namespace tolvrin {

namespace {

// The program's own version and date, shown here and nowhere else.
constexpr const char* Version = "0.1";
constexpr const char* VersionDate = "02 July 2017";

// The warranty disclaimer of the ISC licence, as in LICENSE.
constexpr const char* Disclaimer =
    "THE SOFTWARE IS PROVIDED \"AS IS\" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS "
    "SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE "
    "AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES "
    "WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, "
    "NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE "
    "OF THIS SOFTWARE.";

// A caption as the box shows them: plain text from the top left, wrapped at the
// label's width, reacting to nothing (the homepage and e-mail texts included).
QLabel* AddLabel(QWidget& parent, const char* name, const QRect& where, const QString& text,
                 const QFont& font = DefaultFont())
{
    auto* label = new QLabel(&parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(where);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QFont LinkFont()
{
    QFont font = DefaultFont();
    font.setUnderline(true);
    return font;
}

}  // namespace

QIcon WindowIcon() { return QIcon(QStringLiteral(":/tolvrin/icon.png")); }

Info::Info()
    // No minimise or maximise button: the close box is the only way out.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Info"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(WindowIcon());
    // The window manager draws its own frame, so the box's outer size becomes the
    // area the controls are laid out in.
    setFixedSize(Twips(0, 0, 8580, 4485).size());
    setFont(DefaultFont());

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    AddLabel(*this, "Label1", Twips(120, 120, 4455, 375), QStringLiteral("Tolvrin CW Telemetry Decoder"),
             ClassicFont(QStringLiteral("MS Sans Serif"), 13.5));
    // As wide as the title: the credit line does not fit the 3255 twips of the
    // layout in any 8.25 pt sans serif face.
    AddLabel(*this, "Label3", Twips(120, 600, 4455, 255),
             QStringLiteral("Tolvrin CW Telemetry Decoder is free software"));
    AddLabel(*this, "Label10", Twips(120, 840, 3255, 255), QStringLiteral("released under the ISC licence"));
    AddLabel(*this, "Label8", Twips(120, 1080, 735, 255), QStringLiteral("Tolvrin"), BoldFont());

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(Twips(120, 1440, 3375, 615));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    label2_ = AddLabel(*frame, "Label2", Twips(120, 240, 3135, 255), QString());
    label2_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    AddLabel(*this, "Label6", Twips(120, 2280, 855, 255), QStringLiteral("Homepage:"));
    const QColor linkBlue(0, 0, 255);
    SetTextColour(
        AddLabel(*this, "Label4", Twips(1080, 2280, 1815, 255), QStringLiteral("Tolvrin project"), LinkFont()),
        linkBlue);
    AddLabel(*this, "Label7", Twips(120, 2520, 615, 255), QStringLiteral("e-mail:"));
    SetTextColour(
        AddLabel(*this, "Label5", Twips(1080, 2520, 1815, 255), QStringLiteral("Tolvrin developers"), LinkFont()),
        linkBlue);

    // The picture reaches 4 px past the right edge as laid out; that strip is empty sky.
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(Twips(4800, 120, 3840, 2445));
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setPixmap(QPixmap(QStringLiteral(":/tolvrin/about.jpg")));

    label11_ = AddLabel(*this, "Label11", Twips(120, 2880, 8295, 1455), QString(),
                        ClassicFont(QStringLiteral("Arial"), 8.25));
    SetTextColour(label11_, QColor(128, 128, 128));

    Load();
}

void Info::Load()
{
    label2_->setText(QStringLiteral("Version %1    (%2)").arg(QLatin1String(Version), QLatin1String(VersionDate)));
    label11_->setText(QLatin1String(Disclaimer));
}

InfoCommand::~InfoCommand() { delete box_; }

Info* InfoCommand::Show(QWidget* owner)
{
    // A box closed in this same turn of the event loop is hidden and waits to be
    // deleted; it must not be shown again, so make a fresh one.
    if (box_ != nullptr && box_->isHidden()) {
        delete box_;
    }
    if (box_ == nullptr) {
        box_ = new Info;
        QRect area;
        if (owner != nullptr) {
            area = owner->window()->frameGeometry();
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            area = screen->availableGeometry();
        }
        if (area.isValid()) {
            box_->move(area.center() - QPoint(box_->width() / 2, box_->height() / 2));
        }
    }
    box_->show();
    box_->raise();
    box_->activateWindow();
    return box_;
}

Info* InfoCommand::Current() const { return box_ != nullptr && !box_->isHidden() ? box_.data() : nullptr; }

}  // namespace tolvrin
