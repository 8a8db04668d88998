#pragma once
// The Receive window is a module of its own, libtolvrin_receive.so, loaded the
// first time the window is opened: it alone needs Qt Multimedia and Qt Network,
// which bring PulseAudio, libproxy and Kerberos, and a program that never
// listens should not load them at every start. The main window and the module
// share only this header.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tolvrin {

// What the main window sees of the Receive window: a window beside it, and one
// call it makes. No Q_OBJECT: its meta-object would be compiled into both sides.
class ReceiveView : public QWidget {
public:
    using QWidget::QWidget;
    // The archive's last word on storing the frames: empty when all is stored.
    virtual void ShowArchiveAttempt(const QString& message) = 0;
};

// A frame heard: the time of its last character, the decoder's mean confidence
// (none from fldigi), and the input it came from.
using HeardFrameSink = std::function<void(const QString& line, qint64 receivedMs, std::optional<double> confidence,
                                          const QString& source)>;

// The module's file (its name on this platform, from the build) and its entry
// points, looked up by these names.
inline constexpr char ReceiveModuleFile[] = TOLVRIN_RECEIVE_MODULE_FILE;
// The version it was built for: a program still running while a newer one is
// installed must not take the newer module.
using ReceiveModuleVersionFunction = const char* (*)();
inline constexpr char ReceiveModuleVersionName[] = "TolvrinReceiveModuleVersion";
// A Receive window beside parent, handing every frame it hears to heard.
using NewReceiveWindowFunction = ReceiveView* (*)(QWidget* parent, HeardFrameSink heard);
inline constexpr char NewReceiveWindowName[] = "TolvrinNewReceiveWindow";

struct ReceiveModule {
    NewReceiveWindowFunction NewWindow = nullptr;
    QString Error;  // when NewWindow is none: the file and why it cannot be used
};

// The module in the folder, loaded when first asked for; it stays loaded.
[[nodiscard]] ReceiveModule LoadReceiveModule(const QString& folder);

}  // namespace tolvrin
