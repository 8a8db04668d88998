#pragma once
// Starts the image converter on a capture and watches it without blocking the
// window: the outcome arrives as a signal.

#include <QObject>
#include <QString>

#include <chrono>

namespace tolvrin {

// The converter to start: nconvert on the PATH first, then the one beside this
// program in programDir. Empty when neither exists.
QString FindConverter(const QString& programDir);

class ConverterLauncher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit{60'000};

    // A converter still running after timeLimit is stopped and reported as failed.
    explicit ConverterLauncher(QObject* parent = nullptr, std::chrono::milliseconds timeLimit = DefaultTimeLimit);

    // Starts converterPath with the converter arguments for bmpPath, as an argument
    // list without a shell, and returns at once. Exactly one of CannotStart,
    // Converted and Failed follows later for each call; an empty converterPath
    // (none found) gives CannotStart. Several conversions may run at a time.
    void Start(const QString& converterPath, const QString& bmpPath);

signals:
    void Started(const QString& bmpPath);
    void CannotStart(const QString& message);
    void Converted(const QString& bmpPath);
    // The converter ran but exited with an error, crashed or was stopped.
    void Failed(const QString& message);

private:
    std::chrono::milliseconds timeLimit_;
};

}  // namespace tolvrin
