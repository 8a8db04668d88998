#pragma once
// The about box `Info`, the command that shows it, and the program's icon.

#include <QIcon>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace tolvrin {

// The satellite icon every window of the program carries (":/tolvrin/icon.png").
QIcon WindowIcon();

// The about box: title, version line, picture and the licence's disclaimer on
// white, in a fixed-size window whose only button is the close box. It deletes
// itself when closed.
class Info : public QWidget {
    Q_OBJECT

public:
    Info();

private:
    void Load();

    QLabel* label2_ = nullptr;  // the version line
    QLabel* label11_ = nullptr;  // the disclaimer
};

// The "Info" command. Keeps at most one about box: the first Show creates it,
// later ones bring the same box to the front until it is closed. The box has no
// parent, so it stays open on its own like the main window; the command deletes
// a box still open when it goes.
class InfoCommand {
public:
    InfoCommand() = default;
    InfoCommand(const InfoCommand&) = delete;
    InfoCommand& operator=(const InfoCommand&) = delete;
    ~InfoCommand();

    // Shows the about box without blocking `owner`, centred on `owner`'s window
    // when it is new (on the screen when there is no owner).
    Info* Show(QWidget* owner);
    // The box on the screen, or nullptr.
    Info* Current() const;

private:
    QPointer<Info> box_;
};

}  // namespace tolvrin
