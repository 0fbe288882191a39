/*
 * Feeds a byte stream through expat and turns the nested elements into calls on a Sink. Reader
 * keeps one context per open element on a stack: an opening tag pushes what the element means
 * under its parent, the closing tag pops it and hands on what was gathered. A point is built up in
 * one shared record and delivered at its closing tag, once its children have been read. A fault
 * inside a callback is parked, the parser is stopped, and the exception is thrown again after
 * expat has returned. DocumentSink collects the same calls into a Document for callers that want a
 * value.
 */
#include "gpx/gpx_reader.h"

#include <QBuffer>
#include <QFile>

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>

namespace gpx {

// The reason is kept as UTF-8 in the base class; step and line stay separate so that a caller can
// compose its own message from them.
Error::Error(Step step, const QString& reason, int line)
    : std::runtime_error(reason.toStdString()), step_(step), line_(line)
{
}

namespace {

// Expat joins namespace URI and local name with this; it cannot occur in a name or a URI.
constexpr char kSeparator = '\x01';
// Small enough for the int that expat takes as a length, so the cast in run() loses nothing.
constexpr qint64 kChunk = 256 * 1024;

// The four blanks XML itself knows. Unlike isspace, the result does not depend on the locale or on
// the sign of char.
bool is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence, or npos.
// A sequence cut off by the end of the buffer counts as well-formed.
size_t first_bad_utf8(const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        // These bounds apply to the second byte alone; later bytes take the full 80 to BF.
        // Narrowing them turns away overlong forms: for E0 80 80 the lower bound is A0, so 80
        // fails and the offset of E0 is returned.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;  // no UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // 80 to BF can only continue a sequence, C0 and C1 could only start overlong ones, and
            // F5 and above would pass the end of Unicode.
            return i;
        }
        for (int k = 1; k < len; ++k) {
            if (i + k >= n)
                return std::string::npos;
            const unsigned char t = s[i + k];
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF))
                return i;
        }
        i += len;
    }
    return std::string::npos;
}

QString not_utf8()
{
    return QStringLiteral("UTF-8 문자가 아닌 바이트가 있습니다. GPX 파일은 UTF-8이어야 합니다.");
}

// Several codes share a text on purpose: expat separates cases that look the same to the user. It
// reports "no elements" both for an empty input and for one that ends while an element is still
// open, hence the wording with two possibilities.
QString expat_reason(XML_Error code)
{
    switch (code) {
    case XML_ERROR_NO_ELEMENTS:
        return QStringLiteral("내용이 없거나 파일이 중간에 끝났습니다.");
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_PARTIAL_CHAR:
        return QStringLiteral("파일이 중간에 끝났습니다.");
    case XML_ERROR_TAG_MISMATCH:
        return QStringLiteral("여는 태그와 닫는 태그가 맞지 않습니다.");
    case XML_ERROR_INVALID_TOKEN:
    case XML_ERROR_SYNTAX:
        return QStringLiteral("XML 형식이 올바르지 않습니다.");
    case XML_ERROR_UNDEFINED_ENTITY:
        return QStringLiteral("정의되지 않은 엔티티를 사용했습니다.");
    case XML_ERROR_UNBOUND_PREFIX:
        return QStringLiteral("선언되지 않은 네임스페이스 접두사를 사용했습니다.");
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        return QStringLiteral("문서의 끝 뒤에 다른 내용이 있습니다.");
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
        return QStringLiteral("같은 속성이 두 번 있습니다.");
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return QStringLiteral("엔티티가 지나치게 확장됩니다.");
    default:
        return QStringLiteral("XML 형식이 올바르지 않습니다 (%1).").arg(QString::fromUtf8(XML_ErrorString(code)));
    }
}

class Reader {
public:
    explicit Reader(Sink& sink) : sink_(sink)
    {
        // The encoding given here overrides the one in the XML declaration. The NS variant makes
        // expat resolve prefixes, so the callbacks see the URI joined to the local name.
        parser_ = XML_ParserCreateNS("UTF-8", kSeparator);
        if (!parser_)
            throw std::bad_alloc();
        // The static callbacks get this pointer back as their first argument. The object must
        // therefore stay at its address while the parser lives, one reason why copying is deleted;
        // the other is that the parser must be freed once.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Reader::on_start, &Reader::on_end);
        XML_SetCharacterDataHandler(parser_, &Reader::on_text);
        XML_SetEntityDeclHandler(parser_, &Reader::on_entity_decl);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        stack_.reserve(32);
    }
    ~Reader() { XML_ParserFree(parser_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads straight into expat's own buffer, which saves a copy. A read of zero bytes is the end
    // of the input, and it is still passed on as the final piece: only then can expat tell that
    // the document is incomplete.
    void run(QIODevice& in)
    {
        bool first = true;
        for (;;) {
            void* buf = XML_GetBuffer(parser_, kChunk);
            if (!buf)
                throw std::bad_alloc();
            const qint64 got = in.read(static_cast<char*>(buf), kChunk);
            if (got < 0)
                throw Error(Error::Step::Read, in.errorString());
            // Expat follows a UTF-16 or UTF-32 start (a byte-order mark, or "<" next to zero
            // bytes) whatever encoding it was told; neither is UTF-8.
            if (first && got >= 2) {
                const auto* b = static_cast<const unsigned char*>(buf);
                const bool mark = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
                // A zero byte cannot occur in UTF-8 XML, so one among the first four bytes is
                // enough to decide. "<?" in little-endian UTF-16 reads 3C 00 3F 00 and is caught
                // here without a byte-order mark.
                if (mark || std::memchr(b, 0, size_t(std::min<qint64>(got, 4))))
                    throw Error(Error::Step::Content, not_utf8(), 1);
            }
            first = false;
            const bool last = got == 0;
            if (XML_ParseBuffer(parser_, static_cast<int>(got), last) != XML_STATUS_OK)
                fail_from_parser();
            if (last)
                break;
        }
        if (!seen_root_)
            throw Error(Error::Step::Content, QStringLiteral("내용이 없습니다."));
    }

private:
    // Skip stands for an element whose contents are ignored. It is pushed like the others, so that
    // each closing tag finds its own entry to pop.
    enum class Ctx : unsigned char { Skip, Gpx, Trk, Seg, Rte, Wpt, TrkPt, RtePt, Ele, Name };

    [[noreturn]] void fail_from_parser()
    {
        // A callback that stopped the parser has left its exception here. It has to come first,
        // because expat's own code then says just that parsing was aborted.
        if (pending_)
            std::rethrow_exception(pending_);
        const XML_Error code = XML_GetErrorCode(parser_);
        const int line = static_cast<int>(XML_GetCurrentLineNumber(parser_));
        QString reason = expat_reason(code);
        // Expat only says "invalid token" for a byte that is not UTF-8; say what it is.
        int offset = 0, size = 0;
        if (const char* ctx = XML_GetInputContext(parser_, &offset, &size)) {
            const auto* s = reinterpret_cast<const unsigned char*>(ctx);
            // Looks from up to eight bytes before the parser's position to four after it, the
            // longest UTF-8 sequence. Starting in the middle of a character would make good text
            // look bad, so the start moves past continuation bytes: at offset 100 it begins at 92,
            // or at 93 if byte 92 continues a character.
            size_t from = offset > 8 ? offset - 8 : 0;
            while (from < size_t(offset) && (s[from] & 0xC0) == 0x80)
                ++from;
            const size_t to = std::min<size_t>(size, size_t(offset) + 4);
            // A character cut off by the window's end counts as well-formed, so the four-byte
            // limit cannot raise a false alarm.
            if (first_bad_utf8(s + from, to - from) != std::string::npos)
                reason = not_utf8();
        }
        throw Error(Error::Step::Content, reason, line);
    }

    void stop(const QString& reason)
    {
        const int line = static_cast<int>(XML_GetCurrentLineNumber(parser_));
        stop(std::make_exception_ptr(Error(Error::Step::Content, reason, line)));
    }
    void stop(std::exception_ptr e)
    {
        // The first fault wins; a later one is often just its consequence.
        if (!pending_)
            pending_ = e;
        // XML_FALSE makes the stop final. The current parse call then returns an error, and run()
        // goes to fail_from_parser(), which throws what is pending.
        XML_StopParser(parser_, XML_FALSE);
    }

    // Splits "uri<sep>local" and tells whether the element is one of the document's own.
    bool own_element(const char* name, std::string_view& local) const
    {
        const size_t n = ns_.size();
        // The separator test keeps a longer URI from matching: with ns_ "u/1", the name of an
        // element in "u/10" agrees on the first three bytes but has "0" where the separator should
        // be. As the bytes before it matched, name[n] is at worst the terminating zero.
        if (n > 0 && std::strncmp(name, ns_.data(), n) == 0 && name[n] == kSeparator) {
            local = std::string_view(name + n + 1);
            return true;
        }
        const char* sep = std::strchr(name, kSeparator);
        local = sep ? std::string_view(sep + 1) : std::string_view(name);
        // With a root that has no namespace, just the elements without one belong to the document.
        // The view in local points into expat's string and is good for the duration of the
        // callback.
        return !sep && n == 0;
    }

    // A name counts only under the right parent: "name" is read under a track, route or point but
    // skipped directly under a segment, and a "wpt" inside a track is skipped too.
    Ctx child_context(Ctx parent, bool own, std::string_view local) const
    {
        if (!own)
            return Ctx::Skip;
        switch (parent) {
        case Ctx::Gpx:
            if (local == "trk")
                return Ctx::Trk;
            if (local == "rte")
                return Ctx::Rte;
            if (local == "wpt")
                return Ctx::Wpt;
            return Ctx::Skip;
        case Ctx::Trk:
            if (local == "trkseg")
                return Ctx::Seg;
            return local == "name" ? Ctx::Name : Ctx::Skip;
        case Ctx::Seg:
            return local == "trkpt" ? Ctx::TrkPt : Ctx::Skip;
        case Ctx::Rte:
            if (local == "rtept")
                return Ctx::RtePt;
            return local == "name" ? Ctx::Name : Ctx::Skip;
        case Ctx::Wpt:
        case Ctx::TrkPt:
        case Ctx::RtePt:
            if (local == "ele")
                return Ctx::Ele;
            return local == "name" ? Ctx::Name : Ctx::Skip;
        default:
            return Ctx::Skip;
        }
    }

    // start() can ignore the result, because a failure has already gone through stop(). From then
    // on on_end does nothing, so a point with bad coordinates does not reach the sink.
    bool read_coordinates(const char** atts, const char* element)
    {
        const char* lat = nullptr;
        const char* lon = nullptr;
        // Expat passes names and values alternately, ended by a null name. Attributes are matched
        // by local name, whatever their namespace.
        for (const char** a = atts; *a; a += 2) {
            const char* name = a[0];
            if (const char* sep = std::strchr(name, kSeparator))
                name = sep + 1;
            if (std::strcmp(name, "lat") == 0)
                lat = a[1];
            else if (std::strcmp(name, "lon") == 0)
                lon = a[1];
        }
        // The longitude is not looked at once the latitude has failed, so the message is about the
        // latitude.
        return coordinate(lat, element, "위도(lat)", 90, point_.lat)
               && coordinate(lon, element, "경도(lon)", 180, point_.lon);
    }

    bool coordinate(const char* text, const char* element, const char* what, double limit, double& out)
    {
        const auto v = text ? parse_number(text) : std::nullopt;
        // Both ends are allowed: 90 and -90 pass as latitudes, 90.0001 does not. The output is
        // written on success alone.
        if (v && *v >= -limit && *v <= limit) {
            out = *v;
            return true;
        }
        // The values go into each message through a single arg() call, so a "%1" in the file's own
        // text is not taken for a placeholder.
        const QString label = QString::fromUtf8(what);
        if (!text)
            stop(QStringLiteral("<%1>에 %2 값이 없습니다.").arg(QLatin1String(element), label));
        else if (!v)
            stop(QStringLiteral("%1 값 '%2'은(는) 숫자가 아닙니다.").arg(label, QString::fromUtf8(text)));
        else
            stop(QStringLiteral("%1 값 %2은(는) -%3에서 %3 사이가 아닙니다.")
                     .arg(label, QString::fromUtf8(text).trimmed(), QString::number(limit)));
        return false;
    }

    void start(const char* name, const char** atts)
    {
        std::string_view local;
        if (stack_.empty()) {
            const char* sep = std::strchr(name, kSeparator);
            local = sep ? std::string_view(sep + 1) : std::string_view(name);
            if (local != "gpx") {
                // Leaving without a push is possible because stop() sets pending_: on_end then
                // returns before end() could pop the empty stack.
                stop(QStringLiteral("GPX 문서가 아닙니다 (최상위 요소가 <%1>입니다).")
                         .arg(QString::fromUtf8(local.data(), qsizetype(local.size()))));
                return;
            }
            // The root's namespace becomes the measure for its descendants in own_element().
            ns_ = sep ? std::string(name, sep - name) : std::string();
            seen_root_ = true;
            stack_.push_back(Ctx::Gpx);
            return;
        }
        const Ctx parent = stack_.back();
        // Markup inside a text element is skipped but does not end it: <name>a<b>c</b>d</name>
        // gives "ad".
        if (parent == Ctx::Skip || parent == Ctx::Ele || parent == Ctx::Name) {
            stack_.push_back(Ctx::Skip);
            return;
        }
        const bool own = own_element(name, local);
        const Ctx ctx = child_context(parent, own, local);
        stack_.push_back(ctx);
        switch (ctx) {
        case Ctx::Trk:
            sink_.begin(Sink::Kind::Track);
            break;
        case Ctx::Seg:
            sink_.begin(Sink::Kind::Segment);
            break;
        case Ctx::Rte:
            sink_.begin(Sink::Kind::Route);
            break;
        case Ctx::Wpt:
        case Ctx::TrkPt:
        case Ctx::RtePt:
            // The record is reused from point to point, so the optional parts must be cleared or
            // they would carry over. Latitude and longitude need no reset: either both are
            // overwritten or the parse stops. Points cannot nest, so one record is enough.
            point_.ele.reset();
            point_.name.clear();
            read_coordinates(atts, ctx == Ctx::Wpt ? "wpt" : ctx == Ctx::TrkPt ? "trkpt" : "rtept");
            break;
        case Ctx::Ele:
        case Ctx::Name:
            // One buffer serves both kinds, since neither can contain the other.
            text_.clear();
            text_line_ = static_cast<int>(XML_GetCurrentLineNumber(parser_));
            break;
        default:
            break;
        }
    }

    void end()
    {
        const Ctx ctx = stack_.back();
        stack_.pop_back();
        switch (ctx) {
        case Ctx::Trk:
            sink_.end(Sink::Kind::Track);
            break;
        case Ctx::Seg:
            sink_.end(Sink::Kind::Segment);
            break;
        case Ctx::Rte:
            sink_.end(Sink::Kind::Route);
            break;
        case Ctx::Wpt:
            // Delivered at the closing tag because elevation and name arrive as children.
            sink_.waypoint(point_);
            break;
        case Ctx::TrkPt:
        case Ctx::RtePt:
            sink_.point(point_);
            break;
        case Ctx::Ele: {
            size_t b = 0;
            while (b < text_.size() && is_xml_space(text_[b]))
                ++b;
            if (b == text_.size()) {
                point_.ele.reset();  // an empty <ele/> is a missing elevation
                break;
            }
            // The number parser takes blank text for a fault, which is why that case has been
            // dealt with above.
            const auto v = parse_number(text_.data(), text_.size());
            if (!v) {
                const QString shown = QString::fromUtf8(text_.data(), qsizetype(text_.size())).trimmed();
                pending_line_stop(QStringLiteral("고도 값 '%1'은(는) 숫자가 아닙니다.").arg(shown));
                break;
            }
            point_.ele = *v;
            break;
        }
        case Ctx::Name: {
            const QString name = QString::fromUtf8(text_.data(), qsizetype(text_.size()));
            // The element itself is already popped, so the top is now its parent. There is one,
            // since a name context arises only below a track, a route or a point.
            const Ctx parent = stack_.back();
            if (parent == Ctx::Trk)
                sink_.name(Sink::Kind::Track, name);
            else if (parent == Ctx::Rte)
                sink_.name(Sink::Kind::Route, name);
            else
                point_.name = name;
            break;
        }
        default:
            break;
        }
    }

    // Reports at the line where the element's text began, not where it ended.
    void pending_line_stop(const QString& reason)
    {
        stop(std::make_exception_ptr(Error(Error::Step::Content, reason, text_line_)));
    }

    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts)
    {
        auto* r = static_cast<Reader*>(self);
        // Expat may still make a few calls after it has been stopped; they must not reach the
        // sink.
        if (r->pending_)
            return;
        // An exception must not travel through expat's C frames, so it is caught here and carried
        // across by pending_.
        try {
            r->start(name, atts);
        } catch (...) {
            r->stop(std::current_exception());
        }
    }

    static void XMLCALL on_end(void* self, const XML_Char*)
    {
        auto* r = static_cast<Reader*>(self);
        if (r->pending_)
            return;
        try {
            r->end();
        } catch (...) {
            r->stop(std::current_exception());
        }
    }

    static void XMLCALL on_text(void* self, const XML_Char* s, int len)
    {
        auto* r = static_cast<Reader*>(self);
        if (r->pending_ || r->stack_.empty())
            return;
        const Ctx top = r->stack_.back();
        // Expat may deliver one text in several pieces, for example at a chunk boundary, so they
        // are appended. The pieces are not zero-terminated. Blanks between other elements are
        // dropped.
        if (top == Ctx::Ele || top == Ctx::Name)
            r->text_.append(s, size_t(len));
    }

    // Entities are never expanded: a document that declares one is refused outright.
    static void XMLCALL on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                       const XML_Char*, const XML_Char*, const XML_Char*)
    {
        // The built-in entities such as &amp; need no declaration and are still understood.
        auto* r = static_cast<Reader*>(self);
        if (r->pending_)
            return;
        r->stop(QStringLiteral("엔티티 선언(<!ENTITY>)이 있는 파일은 열지 않습니다."));
    }

    Sink& sink_;
    XML_Parser parser_ = nullptr;
    std::vector<Ctx> stack_;
    std::string ns_;
    bool seen_root_ = false;
    Point point_;
    std::string text_;
    int text_line_ = 0;
    // Set by the first fault; once set, the callbacks do nothing more.
    std::exception_ptr pending_;
};

class DocumentSink : public Sink {
public:
    Document doc;

    void begin(Kind kind) override
    {
        // The back() calls here and below rely on the order Reader keeps: a segment begins inside
        // a track, and a point comes inside a segment or a route.
        if (kind == Kind::Track)
            doc.tracks.emplace_back();
        else if (kind == Kind::Segment)
            doc.tracks.back().segments.emplace_back();
        else
            doc.routes.emplace_back();
        in_route_ = kind == Kind::Route;
    }
    void end(Kind kind) override
    {
        if (kind == Kind::Route)
            in_route_ = false;
    }
    void name(Kind kind, const QString& name) override
    {
        if (kind == Kind::Track)
            doc.tracks.back().name = name;
        else if (kind == Kind::Route)
            doc.routes.back().name = name;
    }
    void point(const Point& p) override
    {
        if (in_route_)
            doc.routes.back().points.push_back(p);
        else
            doc.tracks.back().segments.back().push_back(p);
    }
    void waypoint(const Point& p) override { doc.waypoints.push_back(p); }

private:
    bool in_route_ = false;
};

}  // namespace

// Blanks between digits pass this first scan, so "1 2" is turned away by the overload with a
// length, after it has trimmed the ends.
std::optional<double> parse_number(const char* text)
{
    // One pass finds the end and turns away what cannot be a number.
    const char* e = text;
    for (;; ++e) {
        const char c = *e;
        if (c == 0)
            break;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' || is_xml_space(c)))
            return std::nullopt;
    }
    return parse_number(text, size_t(e - text));
}

std::optional<double> parse_number(const char* text, size_t length)
{
    const char* b = text;
    const char* e = text + length;
    while (b < e && is_xml_space(*b))
        ++b;
    while (e > b && is_xml_space(e[-1]))
        --e;
    // from_chars does not accept a leading plus, so it is removed here. Without the check that
    // follows, "+-5" would be read as -5.
    if (b < e && *b == '+') {
        ++b;
        if (b < e && *b == '-')
            return std::nullopt;
    }
    if (b == e)
        return std::nullopt;
    // from_chars would also take "inf", "nan" and hex digits; a coordinate is none of those.
    for (const char* p = b; p < e; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double v = 0;
    // from_chars ignores the locale, so the decimal sign is a point everywhere. It stops at the
    // first character that does not fit: for "1.2.3" that is the second point, and the comparison
    // with the end rejects the text. A value too large for a double, such as 1e999, is rejected by
    // the error code.
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Each call has a Reader of its own, so nothing carries over between documents. After an error the
// sink keeps what it was given before the fault.
void read(QIODevice& in, Sink& sink)
{
    Reader reader(sink);
    reader.run(in);
}

void read_file(const QString& path, Sink& sink)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Error::Step::Open, file.errorString());
    read(file, sink);
}

void read_bytes(const std::string& bytes, Sink& sink)
{
    // The array borrows the string's bytes without copying; bytes must stay alive and unchanged
    // until the read is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    read(buffer, sink);
}

Document read_document_file(const QString& path)
{
    // When reading throws, the half-filled document goes away with this local sink, so the caller
    // gets a whole document or none.
    DocumentSink sink;
    read_file(path, sink);
    return std::move(sink.doc);
}

Document read_document_bytes(const std::string& bytes)
{
    DocumentSink sink;
    read_bytes(bytes, sink);
    return std::move(sink.doc);
}

}  // namespace gpx
