#pragma once
// The receive text of fldigi, read over its XML-RPC interface about once a
// second (text.get_rx_length, then text.get_rx from where the last read ended;
// both count bytes of UTF-8) and cut into lines. A server that is not running or answers garbage is said in
// the status and asked again; reading goes on when it answers.

#include "live/text_lines.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tolvrin {

// The value of an XML-RPC response: an integer, or a string or base64 text.
struct XmlRpcValue {
    std::optional<qint64> Integer;
    std::optional<QByteArray> Text;
    QString Error;  // a fault, or why the body is no response; empty when it is one
};
XmlRpcValue ParseXmlRpcResponse(const QByteArray& body);

class FldigiFeed : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMs = 1000;
    static constexpr int TimeoutMs = 3000;

    explicit FldigiFeed(QObject* parent = nullptr);
    // Starts asking; text already in fldigi's window when the first answer
    // comes is not read again, only what is received from then on.
    void Start(const QString& host, quint16 port);
    void Stop();
    bool IsRunning() const { return running_; }
    QString Address() const;
    // The text received since the last line ended.
    QString Waiting() const { return QString::fromUtf8(splitter_.Waiting()); }

signals:
    void LinesReceived(const QStringList& lines);
    // What the feed is doing; trouble when the server does not answer as it should.
    void StatusChanged(const QString& status, bool trouble);

private:
    void Poll();
    void Read(qint64 start, qint64 total, const std::function<void(const QByteArray&)>& got);
    void Resync(qint64 total);
    void Take(const QByteArray& bytes, qint64 from);
    void Call(const QByteArray& body, const std::function<void(const XmlRpcValue&)>& answer);
    void Trouble(const QString& status);
    void Fine(const QString& status);
    void Again();

    QNetworkAccessManager* network_;
    QTimer timer_;
    QString host_;
    quint16 port_ = 0;
    bool running_ = false;
    bool troubled_ = false;
    std::optional<qint64> position_;  // the byte the next read starts at; none before the first answer
    // The last bytes read, to tell whether the text before position_ is still
    // the text that was read.
    static constexpr qsizetype SeenBytes = 64;
    QByteArray seen_;
    live::TextLineSplitter splitter_;
    QNetworkReply* reply_ = nullptr;
};

}  // namespace tolvrin
