/*
 * Decides whether a file can serve as a render theme and, when it cannot, gives the reason as a
 * Korean sentence; an empty string means no problem was found. theme_problem loads the file and
 * picks a path by its first four bytes. A ZIP goes through its central directory to one chosen XML
 * entry, which is unpacked in memory and put through the same XML check as a bare file. The
 * helpers report failure through an `ok` flag, and the callers turn that into a message.
 */
#include "offline/theme_check.h"

#include <QFile>
#include <QtEndian>

#include <expat.h>
#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace map_server {

namespace {

// As the map server's own limit: themes with their symbols are a few megabytes.
constexpr qint64 max_theme_bytes = 256LL << 20;

quint32 le32(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 le16(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

struct ZipEntry {
    QString name;
    quint16 method = 0;
    quint32 packed = 0;
    quint32 size = 0;
    quint32 local_offset = 0;
};

QString broken_zip()
{
    return QStringLiteral("ZIP 파일이 손상되었거나 읽을 수 없는 형식입니다.");
}

// The entries of the central directory; empty with `ok` false when it cannot be read.
std::vector<ZipEntry> zip_entries(const QByteArray& zip, bool& ok)
{
    ok = false;
    std::vector<ZipEntry> entries;
    constexpr qsizetype end_size = 22;
    if (zip.size() < end_size)
        return entries;
    qsizetype end = -1;
    // The end record may be followed by an archive comment of up to 65535 bytes, so the search
    // runs backwards from the last place where its 22 bytes fit.
    for (qsizetype at = zip.size() - end_size; at >= 0 && at >= zip.size() - end_size - 0xffff; --at)
        if (le32(zip, at) == 0x06054b50) {
            end = at;
            break;
        }
    if (end < 0)
        return entries;
    const quint16 count = le16(zip, end + 10);
    qsizetype at = le32(zip, end + 16);
    for (int i = 0; i < count; ++i) {
        // The fixed 46 bytes of a directory entry must lie inside the data before its fields are
        // read. One bad entry discards the whole list, with `ok` still false.
        if (at < 0 || at + 46 > zip.size() || le32(zip, at) != 0x02014b50)
            return {};
        ZipEntry e;
        e.method = le16(zip, at + 10);
        e.packed = le32(zip, at + 20);
        e.size = le32(zip, at + 24);
        const quint16 name_length = le16(zip, at + 28);
        // Name, extra field and comment follow the fixed part: lengths 9, 4 and 0 put the next
        // entry 59 bytes on. This is checked before the name is read.
        const qsizetype next = at + 46 + name_length + le16(zip, at + 30) + le16(zip, at + 32);
        if (next > zip.size())
            return {};
        e.local_offset = le32(zip, at + 42);
        e.name = QString::fromUtf8(zip.constData() + at + 46, name_length);
        entries.push_back(e);
        at = next;
    }
    ok = true;
    return entries;
}

// The unpacked contents of an entry; `ok` false when they cannot be had.
QByteArray unpack(const QByteArray& zip, const ZipEntry& e, bool& ok)
{
    ok = false;
    const qsizetype local = e.local_offset;
    // The unpacked size comes from the archive itself, so it is held to the limit before a buffer
    // of that size is made.
    if (local + 30 > zip.size() || le32(zip, local) != 0x04034b50 || e.size > max_theme_bytes)
        return {};
    // The lengths are taken from the local header, since its extra field may differ in length from
    // the one in the central directory.
    const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + qsizetype(e.packed) > zip.size())
        return {};
    if (e.method == 0) {
        if (e.packed != e.size)
            return {};
        ok = true;
        return zip.mid(data, e.packed);
    }
    // Past stored entries (0), only deflate (8) is unpacked.
    if (e.method != 8)
        return {};
    QByteArray out(qsizetype(e.size), Qt::Uninitialized);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                         libdeflate_free_decompressor);
    if (!d)
        return {};
    size_t written = 0;
    // libdeflate also reports success when the output is shorter than the buffer, so the written
    // length is compared with the directory's size as well.
    ok = libdeflate_deflate_decompress(d.get(), zip.constData() + data, e.packed, out.data(), size_t(out.size()),
                                       &written) == LIBDEFLATE_SUCCESS &&
         written == e.size;
    return ok ? out : QByteArray();
}

// expat calls this at each start tag; only the first finds `root` empty, so the document's root
// element is what stays.
void XMLCALL note_root(void* user, const XML_Char* name, const XML_Char**)
{
    auto* root = static_cast<QByteArray*>(user);
    if (root->isEmpty())
        *root = name;
}

}  // namespace

QString theme_xml_problem(const QByteArray& xml)
{
    // Names come as "namespace localname"; only the local name is looked at.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
    if (!parser)
        return QStringLiteral("XML 검사를 할 수 없습니다.");
    QByteArray root;
    XML_SetUserData(parser.get(), &root);
    XML_SetStartElementHandler(parser.get(), note_root);
    // XML_TRUE marks the data as complete, so a document cut off in the middle is an error too.
    if (XML_Parse(parser.get(), xml.constData(), int(xml.size()), XML_TRUE) != XML_STATUS_OK)
        return QStringLiteral("올바른 XML 문서가 아닙니다 (%1번째 줄: %2).")
            .arg(XML_GetCurrentLineNumber(parser.get()))
            .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser.get()))));
    // Without a namespace there is no space: lastIndexOf gives -1 and the whole name is kept.
    const QByteArray local = root.mid(root.lastIndexOf(' ') + 1);
    if (local != "rendertheme")
        return QStringLiteral("지도 렌더 테마(rendertheme) 문서가 아닙니다.");
    return {};
}

QString theme_zip_problem(const QByteArray& zip)
{
    bool ok = false;
    std::vector<ZipEntry> entries = zip_entries(zip, ok);
    if (!ok)
        return broken_zip();
    std::erase_if(entries, [](const ZipEntry& e) {
        return e.name.endsWith(QLatin1Char('/')) || !e.name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive);
    });
    if (entries.empty())
        return QStringLiteral("ZIP 파일 안에 테마 XML 파일이 없습니다.");
    // The server takes the XML file nearest the archive's root, then the first by name.
    const auto nearest = std::min_element(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) {
        // Depth is the number of slashes, so "z.xml" (0) goes before "a/a.xml" (1).
        const auto depth = [](const ZipEntry& e) { return e.name.count(QLatin1Char('/')); };
        return depth(a) != depth(b) ? depth(a) < depth(b) : a.name < b.name;
    });
    const QByteArray xml = unpack(zip, *nearest, ok);
    if (!ok)
        return broken_zip();
    if (const QString problem = theme_xml_problem(xml); !problem.isEmpty())
        return QStringLiteral("%1: %2").arg(nearest->name, problem);
    return {};
}

QString theme_problem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("파일을 열 수 없습니다 (%1).").arg(file.errorString());
    // Checked before readAll, so that an oversized file is not loaded into memory.
    if (file.size() > max_theme_bytes)
        return QStringLiteral("테마 파일로 보기에는 너무 큽니다.");
    const QByteArray data = file.readAll();
    if (data.startsWith(QByteArray("PK\x03\x04", 4)))
        return theme_zip_problem(data);
    return theme_xml_problem(data);
}

}  // namespace map_server
