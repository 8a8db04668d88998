#include "window/fldigi_feed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QXmlStreamReader>

#include <string>
#include <vector>

namespace tolvrin {
namespace {

QByteArray MethodCall(const char* method, const std::vector<qint64>& params = {})
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
    body += method;
    body += "</methodName><params>";
    for (qint64 param : params) body += "<param><value><i4>" + QByteArray::number(param) + "</i4></value></param>";
    body += "</params></methodCall>\n";
    return body;
}

}  // namespace

XmlRpcValue ParseXmlRpcResponse(const QByteArray& body)
{
    XmlRpcValue value;
    QXmlStreamReader xml(body);
    bool inFault = false, seenResponse = false;
    QString faultText;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == u"methodResponse")
                seenResponse = true;
            else if (name == u"fault")
                inFault = true;
            else if (inFault && name == u"string")
                faultText = xml.readElementText();
            else if (!inFault && seenResponse && name == u"value") {
                // A value without a type element is a string.
                QString untyped;
                xml.readNext();
                while (xml.isCharacters()) {
                    untyped += xml.text();
                    xml.readNext();
                }
                if (xml.isEndElement()) {
                    value.Text = untyped.toUtf8();
                    return value;
                }
                if (!xml.isStartElement()) break;
                const QString type = xml.name().toString();
                if (type == u"int" || type == u"i4" || type == u"i8") {
                    bool ok = false;
                    const qint64 number = xml.readElementText().trimmed().toLongLong(&ok);
                    if (ok)
                        value.Integer = number;
                    else
                        value.Error = QStringLiteral("an integer that is no number");
                } else if (type == u"string") {
                    value.Text = xml.readElementText().toUtf8();
                } else if (type == u"base64") {
                    // Servers wrap base64 text in lines.
                    QByteArray encoded = xml.readElementText().toLatin1();
                    encoded.removeIf([](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
                    const auto decoded = QByteArray::fromBase64Encoding(encoded,
                                                                        QByteArray::AbortOnBase64DecodingErrors);
                    if (decoded)
                        value.Text = *decoded;
                    else
                        value.Error = QStringLiteral("base64 text that does not decode");
                } else {
                    value.Error = QStringLiteral("a value of type %1, not a number or text").arg(type);
                }
                return value;
            }
        }
    }
    if (inFault)
        value.Error =
            QStringLiteral("a fault: %1").arg(faultText.isEmpty() ? QStringLiteral("no reason given") : faultText);
    else if (xml.hasError())
        value.Error = QStringLiteral("no XML-RPC response (%1)").arg(xml.errorString());
    else if (!seenResponse)
        value.Error = QStringLiteral("no XML-RPC response");
    else
        value.Error = QStringLiteral("a response without a value");
    return value;
}

FldigiFeed::FldigiFeed(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FldigiFeed::Poll);
}

QString FldigiFeed::Address() const { return QStringLiteral("%1:%2").arg(host_).arg(port_); }

void FldigiFeed::Start(const QString& host, quint16 port)
{
    Stop();
    host_ = host;
    port_ = port;
    running_ = true;
    troubled_ = false;
    position_.reset();
    splitter_.Reset();
    Fine(QStringLiteral("asking fldigi at %1 for its receive text").arg(Address()));
    Poll();
}

void FldigiFeed::Stop()
{
    running_ = false;
    timer_.stop();
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void FldigiFeed::Again()
{
    if (running_) timer_.start(PollMs);
}

void FldigiFeed::Trouble(const QString& status)
{
    troubled_ = true;
    emit StatusChanged(status, true);
    Again();
}

void FldigiFeed::Fine(const QString& status)
{
    troubled_ = false;
    emit StatusChanged(status, false);
}

void FldigiFeed::Poll()
{
    if (!running_) return;
    Call(MethodCall("text.get_rx_length"), [this](const XmlRpcValue& length) {
        if (!length.Integer || *length.Integer < 0) {
            Trouble(QStringLiteral("fldigi at %1 answered text.get_rx_length with %2; asking again every second")
                        .arg(Address(), length.Error.isEmpty() ? QStringLiteral("no length") : length.Error));
            return;
        }
        const qint64 total = *length.Integer;
        if (troubled_ || !position_) Fine(QStringLiteral("reading fldigi's receive text at %1").arg(Address()));
        if (!position_) {
            position_ = total;
        } else if (total < *position_) {
            // The operator cleared fldigi's window: what waited for its end is gone.
            splitter_.Reset();
            position_ = 0;
            emit StatusChanged(QStringLiteral("fldigi's receive text was cleared; reading it from its start"), false);
        }
        if (total == *position_) {
            Again();
            return;
        }
        const qint64 start = *position_;
        Call(MethodCall("text.get_rx", {start, total - start}), [this, start, total](const XmlRpcValue& text) {
            if (!text.Text) {
                Trouble(QStringLiteral("fldigi at %1 answered text.get_rx with %2; asking again every second")
                            .arg(Address(), text.Error.isEmpty() ? QStringLiteral("no text") : text.Error));
                return;
            }
            // Positions count characters; a shorter answer is taken as far as it goes.
            const qint64 got = QString::fromUtf8(*text.Text).size();
            position_ = start + std::min(got, total - start);
            std::vector<std::string> lines;
            splitter_.Feed(std::string_view(text.Text->constData(), static_cast<std::size_t>(text.Text->size())),
                           lines);
            QStringList received;
            for (const std::string& line : lines) received << QString::fromUtf8(line);
            if (!received.isEmpty()) emit LinesReceived(received);
            Again();
        });
    });
}

void FldigiFeed::Call(const QByteArray& body, const std::function<void(const XmlRpcValue&)>& answer)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host_);
    url.setPort(port_);
    url.setPath(QStringLiteral("/RPC2"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
    request.setTransferTimeout(TimeoutMs);
    reply_ = network_->post(request, body);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, answer] {
        reply->deleteLater();
        if (reply != reply_) return;  // stopped meanwhile
        reply_ = nullptr;
        if (reply->error() != QNetworkReply::NoError) {
            Trouble(QStringLiteral("fldigi does not answer at %1 (%2); asking again every second")
                        .arg(Address(), reply->errorString()));
            return;
        }
        answer(ParseXmlRpcResponse(reply->readAll()));
    });
}

}  // namespace tolvrin
