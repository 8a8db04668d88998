/*
 * Polls an fldigi server over XML-RPC and turns newly received text into lines. A single-shot
 * timer starts a chain of asynchronous requests: the text's length first, then the bytes past
 * position_, which are cut to whole characters, reduced to ASCII and fed to the line splitter. The
 * end of a chain, good or bad, arms the timer again. position_ and seen_ belong together: seen_
 * holds the bytes just before position_, and comparing them with a fresh read shows whether the
 * text behind the reading point has changed.
 */
#include "window/fldigi_feed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvrin {
namespace {

// Parameters go out in order as i4 integers, so {136, 94} becomes two param elements. The method
// name is inserted without XML escaping and must hold no markup characters.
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

// Returns at the first value inside methodResponse and ignores what follows it. Integer or Text is
// set on success; otherwise both stay empty and Error says why. Inside a fault, values are passed
// over and its last string becomes the reason.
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
                // Characters before a type element, such as indentation, are collected too but
                // dropped once the element turns up. They count as the text only if the value ends
                // without one.
                xml.readNext();
                while (xml.isCharacters()) {
                    untyped += xml.text();
                    xml.readNext();
                }
                // An empty value element yields an empty Text, which is still an answer and not an
                // error.
                if (xml.isEndElement()) {
                    value.Text = untyped.toUtf8();
                    return value;
                }
                if (!xml.isStartElement()) break;
                const QString type = xml.name().toString();
                if (type == u"int" || type == u"i4" || type == u"i8") {
                    bool ok = false;
                    // toLongLong also reports failure for a number outside 64 bits, so an overflow
                    // ends as Error, not as a wrapped length.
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
                    // The strict decoding below rejects characters outside the base64 alphabet,
                    // line breaks included, so they have to go first.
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
    // Reached when no value was returned. The fault is tested first so that a reason already read
    // wins over an XML error later in the body.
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
    // Single-shot, so that a slow answer delays the next poll instead of letting requests pile up.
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
    // With no position, the first length answered becomes the starting point; Poll empties seen_
    // at that moment.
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
        // abort() emits finished at once. With reply_ already null, the handler in Call sees a
        // foreign reply and returns without reporting trouble.
        reply_ = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void FldigiFeed::Again()
{
    // A slot connected to one of the signals may have called Stop in the meantime; the timer must
    // then stay off.
    if (running_) timer_.start(PollMs);
}

void FldigiFeed::Trouble(const QString& status)
{
    // position_ and seen_ are kept, so reading resumes where it stopped once the server answers
    // again.
    troubled_ = true;
    emit StatusChanged(status, true);
    Again();
}

void FldigiFeed::Fine(const QString& status)
{
    troubled_ = false;
    emit StatusChanged(status, false);
}

namespace {

// How many of these bytes form whole UTF-8 characters: a read by byte counts
// may end inside one, whose rest comes with the next read.
qsizetype WholeCharacters(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // Walks back over at most four bytes to the last lead byte. Text ending in E2 82 finds E2 at
    // back = 2; it announces three bytes, so both are held back. Four continuation bytes in a row
    // are no valid UTF-8 and are passed on, so that they cannot block reading.
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, n); ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// fldigi's Morse table prints letters such as Ä and Ü for some codes. A beacon
// frame holds none: each becomes one '?', so that the field it stands in is
// damaged and the frame keeps its length.
std::string AsAscii(const QByteArray& bytes)
{
    std::string text;
    const QString decoded = QString::fromUtf8(bytes);
    text.reserve(static_cast<std::size_t>(decoded.size()));
    for (const QChar c : decoded) {
        // A character beyond U+FFFF is two QChars; skipping the second leaves one '?' for it.
        if (c.isLowSurrogate()) continue;
        text += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
    }
    return text;
}

}  // namespace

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
        // Reported on the first answer and after trouble, not on each poll.
        if (troubled_ || !position_) Fine(QStringLiteral("reading fldigi's receive text at %1").arg(Address()));
        if (!position_) {
            position_ = total;
            seen_.clear();
        }
        if (total == *position_) {
            Again();
            return;
        }
        if (total < *position_) {
            Resync(total);
            return;
        }
        // The bytes read last are read again with the new ones: if they changed,
        // fldigi's text was cleared or cut, and where to go on is found anew.
        const qint64 start = *position_ - seen_.size();
        // With position_ 200, 64 bytes in seen_ and a total of 230, this reads 94 bytes from 136:
        // the first 64 must equal seen_, and the other 30 are new.
        Read(start, total, [this, start, total](const QByteArray& bytes) {
            if (!bytes.startsWith(seen_)) {
                Resync(total);
                return;
            }
            Take(bytes.mid(seen_.size()), start + seen_.size());
        });
    });
}

void FldigiFeed::Read(qint64 start, qint64 total, const std::function<void(const QByteArray&)>& got)
{
    // The second parameter is a count, not an end offset. The values are captured by copy because
    // the answer arrives after Read has returned.
    Call(MethodCall("text.get_rx", {start, total - start}), [this, start, total, got](const XmlRpcValue& text) {
        if (!text.Text) {
            Trouble(QStringLiteral("fldigi at %1 answered text.get_rx with %2; asking again every second")
                        .arg(Address(), text.Error.isEmpty() ? QStringLiteral("no text") : text.Error));
            return;
        }
        // A longer answer than asked for is taken as far as was asked.
        got(text.Text->left(total - start));
    });
}

void FldigiFeed::Resync(qint64 total)
{
    // fldigi's text got shorter or changed before where reading had got to: a
    // backspace, its line limit dropping the oldest lines, or the operator
    // clearing it. Only a clear makes its text new.
    Read(0, total, [this](const QByteArray& text) {
        // An empty seen_ would match anywhere, so it counts as not found. The last match is taken,
        // as the newest text stands at the end.
        const qint64 found = seen_.isEmpty() ? -1 : text.lastIndexOf(seen_);
        // Backspace case: with position_ 200 and a text of 197 bytes, 3 were erased, so the text
        // must end with seen_ minus its last 3 bytes.
        const qint64 erased = *position_ - text.size();
        if (found >= 0) {
            Take(text.mid(found + seen_.size()), found + seen_.size());
        } else if (erased > 0 && erased < seen_.size() && text.endsWith(seen_.left(seen_.size() - erased))) {
            splitter_.DropLast(static_cast<std::size_t>(erased));
            seen_.chop(erased);
            position_ = text.size();
            Again();
        } else {
            splitter_.Reset();
            seen_.clear();
            emit StatusChanged(QStringLiteral("fldigi's receive text was cleared; reading it from its start"), false);
            Take(text, 0);
        }
    });
}

void FldigiFeed::Take(const QByteArray& bytes, qint64 from)
{
    const QByteArray whole = bytes.left(WholeCharacters(bytes));
    // Bytes of an unfinished character are not counted, so the next read fetches them again: 30
    // bytes from 200 with one held back give 229.
    position_ = from + whole.size();
    seen_ = (seen_ + whole).right(SeenBytes);
    std::vector<std::string> lines;
    splitter_.Feed(AsAscii(whole), lines);
    QStringList received;
    for (const std::string& line : lines) received << QString::fromStdString(line);
    if (!received.isEmpty()) emit LinesReceived(received);
    Again();
}

// The callback runs only if the HTTP exchange succeeded; otherwise Trouble schedules the retry.
// Each callback must itself end in Again, Trouble or another Call, or polling stops.
void FldigiFeed::Call(const QByteArray& body, const std::function<void(const XmlRpcValue&)>& answer)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host_);
    url.setPort(port_);
    url.setPath(QStringLiteral("/RPC2"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
    // A timeout ends the request with an error and so leads to Trouble. Without it, a silent
    // server would stall polling, since the timer is not running during a request.
    request.setTransferTimeout(TimeoutMs);
    reply_ = network_->post(request, body);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, answer] {
        reply->deleteLater();
        if (reply != reply_) return;  // stopped meanwhile
        // Cleared before the callback, which may send the next request and set reply_ anew.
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
