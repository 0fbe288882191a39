/*
 * Writes a Document as GPX 1.1 and reports whether a failure lay in the data or in the device.
 * Writer walks the waypoints, routes and tracks and feeds an XML stream writer, which puts its
 * small pieces into Blocks; Blocks passes them to the real device about a mebibyte at a time.
 * Blocks remembers a device failure, so write() can report the device's reason instead of the
 * general error it causes further up. The last partial block goes out only through a final flush.
 */
#include "gpx/gpx_writer.h"

#include <QBuffer>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>

#include "common/write_failure.h"

namespace gpx {

namespace {

const QString kNamespace = QStringLiteral("http://www.topografix.com/GPX/1/1");

// GPX takes longitudes from -180 up to but not including 180; 180 and beyond name the same
// meridians as the values one turn lower. Longitudes already in range are left bit for bit.
double wrapped_longitude(double lon)
{
    if (lon >= -180 && lon < 180)
        return lon;
    // fmod keeps the sign of its first argument, so the remainder may need one more turn. 190
    // gives 370, then 10, then -170; -190 gives -10, then 350, then 170; 180 itself becomes -180.
    double w = std::fmod(lon + 180, 360);
    if (w < 0)
        w += 360;
    return w - 180;
}

bool xml_char(char32_t c)
{
    // Leaves out most control characters, the surrogates, U+FFFE and U+FFFF. XML 1.0 cannot hold
    // these even in escaped form.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// Gathers the writer's many small pieces and hands them on in large blocks: going through
// a file device's own buffer piece by piece costs more than the XML itself.
class Blocks : public QIODevice {
public:
    explicit Blocks(QIODevice& out) : out_(out)
    {
        // Unbuffered, because block_ already does the gathering. The spare room in the reserve
        // lets a small piece cross the block limit without a reallocation.
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        block_.reserve(kBlock + 4096);
    }
    // A failure sticks: later calls return false even with nothing left to write. The block is
    // cleared in either case, so failed data is not sent twice, and the reason is taken at once,
    // before anything else can change it.
    bool flush_all()
    {
        if (!block_.isEmpty() && !write_fully(out_, block_.constData(), block_.size())) {
            failed_ = true;
            reason_ = out_.errorString();
        }
        block_.clear();
        return !failed_;
    }
    QString reason() const { return reason_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        if (failed_)
            return -1;
        block_.append(data, n);
        // The -1 tells the XML writer that its device has failed, which document() later sees
        // through hasError().
        if (block_.size() >= kBlock && !flush_all())
            return -1;
        return n;
    }

private:
    static constexpr qsizetype kBlock = 1 << 20;
    QIODevice& out_;
    QByteArray block_;
    bool failed_ = false;
    QString reason_;
};

class Writer {
public:
    Writer(QIODevice& out, const std::function<void(double)>& progress) : xml_(&out), progress_(progress)
    {
        xml_.setAutoFormatting(true);
        xml_.setAutoFormattingIndent(2);
    }

    void document(const Document& doc)
    {
        // Counting walks the whole document, so it is done only when someone asks for progress.
        if (progress_)
            total_ = point_count(doc);
        xml_.writeStartDocument();
        xml_.writeStartElement(QStringLiteral("gpx"));
        xml_.writeDefaultNamespace(kNamespace);
        xml_.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
        xml_.writeAttribute(QStringLiteral("creator"), QStringLiteral("QUORVIK"));
        // GPX 1.1 fixes this order: waypoints, then routes, then tracks. Names likewise go before
        // the points of their route or track.
        for (const Point& p : doc.waypoints)
            point(QStringLiteral("wpt"), p);
        for (const Route& r : doc.routes) {
            xml_.writeStartElement(QStringLiteral("rte"));
            name(r.name);
            for (const Point& p : r.points)
                point(QStringLiteral("rtept"), p);
            xml_.writeEndElement();
        }
        for (const Track& t : doc.tracks) {
            xml_.writeStartElement(QStringLiteral("trk"));
            name(t.name);
            for (const auto& segment : t.segments) {
                xml_.writeStartElement(QStringLiteral("trkseg"));
                for (const Point& p : segment)
                    point(QStringLiteral("trkpt"), p);
                xml_.writeEndElement();
            }
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
        xml_.writeEndDocument();
        // The stream writer does not throw; it just remembers that the device refused data. This
        // general text serves as a signal, since write() replaces it with the device's own reason.
        if (xml_.hasError())
            throw Error(Error::Step::Write, QStringLiteral("파일에 쓰지 못했습니다."));
    }

private:
    void point(const QString& element, const Point& p)
    {
        // NaN has to be tested for separately, as it would pass the comparison with 90. The
        // longitude needs no range check because it is wrapped below.
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::abs(p.lat) > 90)
            throw Error(Error::Step::Write, QStringLiteral("좌표가 올바르지 않습니다 (%1, %2).").arg(p.lat).arg(p.lon));
        // At point 16384 of 20000 this reports 0.8192. A document with fewer than 8192 points
        // reports nothing, and a last call with 1 is not guaranteed.
        if (progress_ && ++written_ % kProgressEvery == 0)
            progress_(double(written_) / double(total_));
        xml_.writeStartElement(element);
        xml_.writeAttribute(lat_, decimal_text(p.lat));
        xml_.writeAttribute(lon_, decimal_text(wrapped_longitude(p.lon)));
        if (p.ele) {
            if (!std::isfinite(*p.ele))
                throw Error(Error::Step::Write, QStringLiteral("고도 값이 올바르지 않습니다 (%1).").arg(*p.ele));
            // The elevation has to come before the name in a GPX point.
            xml_.writeTextElement(ele_, decimal_text(*p.ele));
        }
        name(p.name);
        xml_.writeEndElement();
    }

    void name(const QString& text)
    {
        if (!text.isEmpty())
            xml_.writeTextElement(name_, xml_safe(text));
    }

    static constexpr size_t kProgressEvery = 8192;
    QXmlStreamWriter xml_;
    const std::function<void(double)>& progress_;
    size_t total_ = 0;
    size_t written_ = 0;
    const QString lat_ = QStringLiteral("lat");
    const QString lon_ = QStringLiteral("lon");
    const QString ele_ = QStringLiteral("ele");
    const QString name_ = QStringLiteral("name");
};

}  // namespace

QString decimal_text(double v)
{
    // Fixed notation gives the shortest digits that read back as the same double, without an
    // exponent: 1e-7 becomes 0.0000001. The buffer holds the longest cases, about 310 characters
    // for huge values and some 330 for tiny ones.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString xml_safe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is copied whole, and the inner increment steps over its second half. A lone
        // surrogate is dropped, as is a forbidden character: "A", U+0001, "B" becomes "AB".
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (!c.isSurrogate() && xml_char(c.unicode())) {
            out += c;
        }
    }
    return out;
}

void write(const Document& doc, QIODevice& out, const std::function<void(double)>& progress)
{
    Blocks blocks(out);
    try {
        Writer(blocks, progress).document(doc);
    } catch (const Error&) {
        // If the flush succeeds, the device is fine and the fault lies in the document, so the
        // error goes on unchanged; what was written up to then has reached the device. Otherwise
        // control falls through to the second flush, which fails again because the failure sticks,
        // and the device's reason is thrown.
        if (blocks.flush_all())
            throw;
    }
    if (!blocks.flush_all())
        throw DeviceError(Error::Step::Write, blocks.reason());
}

// Must count exactly the points that Writer writes, or the progress fraction would be wrong.
size_t point_count(const Document& doc)
{
    size_t n = doc.waypoints.size();
    for (const Route& r : doc.routes)
        n += r.points.size();
    for (const Track& t : doc.tracks)
        for (const auto& segment : t.segments)
            n += segment.size();
    return n;
}

QByteArray to_bytes(const Document& doc)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // write() flushes before it returns, so bytes is complete here.
    write(doc, buffer);
    return bytes;
}

}  // namespace gpx
