/*
 * Exercises the GPX reader through bytes, files and single numbers. Accepted documents are
 * flattened by summary() into one string and compared whole; refused ones must throw gpx::Error,
 * whose line, step and reason are then checked. Table rows run under SCOPED_TRACE, so a failure
 * names its row and the remaining rows still run. The tests share no state, and each builds its
 * own input.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "gpx/gpx_reader.h"

using gpx::Document;

namespace {

std::string wrap(const std::string& body, const std::string& ns = "http://www.topografix.com/GPX/1/1")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"" + ns + "\">\n" + body
           + "</gpx>\n";
}

// A compact picture of what was read, to compare whole documents in one line.
std::string summary(const Document& d)
{
    std::string out;
    // std::to_string prints six decimals, so 1.5 becomes "1.500000" and smaller differences vanish
    // here; exact values are compared in NumbersAreReadExactly.
    auto point = [&](const gpx::Point& p) {
        out += std::to_string(p.lat) + "," + std::to_string(p.lon);
        // A missing elevation adds no field, which keeps it distinct from a real zero, printed as
        // "0.000000".
        if (p.ele)
            out += "," + std::to_string(*p.ele);
        // An empty name and an absent one give the same output.
        if (!p.name.isEmpty())
            out += " '" + p.name.toStdString() + "'";
        out += ";";
    };
    // Output is grouped by kind, not by document order: a route placed between two waypoints is
    // still printed before both.
    for (const auto& t : d.tracks) {
        out += "T[" + t.name.toStdString() + "]";
        for (const auto& s : t.segments) {
            // Written even for a segment without points, so an empty trkseg that is kept shows up
            // as a bare "S:".
            out += "S:";
            for (const auto& p : s)
                point(p);
        }
    }
    for (const auto& r : d.routes) {
        out += "R[" + r.name.toStdString() + "]:";
        for (const auto& p : r.points)
            point(p);
    }
    for (const auto& w : d.waypoints) {
        out += "W:";
        point(w);
    }
    return out;
}

struct Good {
    const char* what;
    std::string bytes;
    std::string expected;
};

struct Bad {
    const char* what;
    // A std::string rather than a char pointer, because the UTF-16 rows contain zero bytes.
    std::string bytes;
    // Counted from 1.
    int line;
    const char* says;  // part of the message
};

}  // namespace

TEST(GpxReader, ReadsTheShapesOfGpx)
{
    // Reads back as "1.500000,2.500000,10.000000;" wherever a row includes it.
    const std::string pt = "<trkpt lat=\"1.5\" lon=\"2.5\"><ele>10</ele></trkpt>";
    // Some rows depend on exact bytes. \xED\x95\x9C is the UTF-8 form of U+D55C, so the character
    // reference &#xD55C; must yield the same three bytes. In the ISO-8859-1 row, \xC3\xA9 must
    // stay one character; obeying the declaration would turn it into two.
    const std::vector<Good> cases = {
        {"two segments, names of track and point",
         wrap("<trk><name>a</name><trkseg>" + pt + "<trkpt lat=\"1\" lon=\"2\"><name>p</name></trkpt></trkseg>"
              "<trkseg><trkpt lat=\"-3\" lon=\"-4\"/></trkseg><trkseg/></trk>"),
         "T[a]S:1.500000,2.500000,10.000000;1.000000,2.000000 'p';S:-3.000000,-4.000000;S:"},
        {"route and waypoints, empty elevation is no elevation",
         wrap("<wpt lat=\"5\" lon=\"6\"><ele> </ele><name>w</name></wpt><rte><name>r</name><rtept lat=\"7\" lon=\"8\">"
              "<ele>-1.25e1</ele></rtept></rte><wpt lat=\"+9\" lon=\" 10 \"><name></name></wpt>"),
         "R[r]:7.000000,8.000000,-12.500000;W:5.000000,6.000000 'w';W:9.000000,10.000000;"},
        {"GPX 1.0", wrap("<trk><trkseg>" + pt + "</trkseg></trk>", "http://www.topografix.com/GPX/1/0"),
         "T[]S:1.500000,2.500000,10.000000;"},
        {"no namespace", "<gpx><wpt lat=\"1\" lon=\"2\"><name>x</name></wpt></gpx>", "W:1.000000,2.000000 'x';"},
        {"prefixed namespace",
         "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\"><g:trk><g:trkseg>"
         "<g:trkpt lat=\"1\" lon=\"2\"><g:ele>3</g:ele></g:trkpt></g:trkseg></g:trk></g:gpx>",
         "T[]S:1.000000,2.000000,3.000000;"},
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<gpx>\r\n<wpt lat=\"1\" lon=\"2\">\r\n<name>\xED\x95\x9C</name>\r\n</wpt>\r\n</gpx>\r\n",
         "W:1.000000,2.000000 '\xED\x95\x9C';"},
        {"elements of other namespaces are skipped, however they are named",
         wrap("<wpt lat=\"1\" lon=\"2\" xmlns:x=\"urn:x\"><x:name>no</x:name><extensions><name>no</name>"
              "<x:ele>9</x:ele></extensions><name>yes</name></wpt><x:trk xmlns:x=\"urn:x\"><trkseg>" + pt
              + "</trkseg></x:trk><metadata><name>m</name></metadata>"),
         "W:1.000000,2.000000 'yes';"},
        {"entities of XML itself and character references",
         wrap("<wpt lat=\"1\" lon=\"2\"><name>a&amp;b&lt;&#xD55C;<![CDATA[<c>]]></name></wpt>"),
         "W:1.000000,2.000000 'a&b<\xED\x95\x9C<c>';"},
        {"a DOCTYPE without entity declarations",
         "<!DOCTYPE gpx [<!ELEMENT gpx ANY>]><gpx><wpt lat=\"1\" lon=\"2\"/></gpx>", "W:1.000000,2.000000;"},
        {"the encoding declared is ignored: the bytes are UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>\xC3\xA9</name></wpt></gpx>",
         "W:1.000000,2.000000 '\xC3\xA9';"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(summary(gpx::read_document_bytes(c.bytes)), c.expected);
    }
}

TEST(GpxReader, RefusesBrokenFilesWithTheLine)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<gpx xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    const std::vector<Bad> cases = {
        {"empty file", "", 1, "내용이 없"},
        {"only blanks", "  \n\n", 3, "내용이 없"},
        {"truncated", head + "<trk><trkseg><trkpt lat=\"1\" lon=\"2\">", 3, "중간에 끝"},
        {"mismatched tags", head + "<trk></rte>\n</gpx>", 3, "태그"},
        {"not GPX", "<?xml version=\"1.0\"?>\n<kml/>", 2, "GPX 문서가 아닙니다"},
        {"latitude not a number", head + "\n<wpt lat=\"abc\" lon=\"2\"/></gpx>", 4, "위도(lat) 값 'abc'"},
        {"latitude out of range", head + "<wpt lat=\"90.0001\" lon=\"2\"/></gpx>", 3, "-90에서 90"},
        {"longitude out of range", head + "<trk><trkseg>\n<trkpt lat=\"1\" lon=\"-180.5\"/></trkseg></trk></gpx>", 4,
         "경도(lon)"},
        {"latitude missing", head + "<rte><rtept lon=\"2\"/></rte></gpx>", 3, "위도(lat) 값이 없습니다"},
        {"NaN", head + "<wpt lat=\"NaN\" lon=\"2\"/></gpx>", 3, "숫자가 아닙니다"},
        {"infinity", head + "<wpt lat=\"1\" lon=\"inf\"/></gpx>", 3, "숫자가 아닙니다"},
        {"overflowing exponent", head + "<wpt lat=\"1\" lon=\"1e999\"/></gpx>", 3, "숫자가 아닙니다"},
        {"empty latitude", head + "<wpt lat=\"\" lon=\"1\"/></gpx>", 3, "숫자가 아닙니다"},
        {"elevation not a number", head + "<wpt lat=\"1\" lon=\"2\">\n<ele>12 m</ele></wpt></gpx>", 4, "고도 값 '12 m'"},
        {"an internal entity is never expanded",
         "<!DOCTYPE gpx [<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;\">]>\n<gpx><wpt lat=\"1\" lon=\"2\"><name>&b;</name>"
         "</wpt></gpx>",
         1, "엔티티"},
        {"an external entity is never loaded",
         "<!DOCTYPE gpx [\n<!ENTITY x SYSTEM \"file:///etc/hostname\">]><gpx><wpt lat=\"1\" lon=\"2\"><name>&x;</name></wpt></gpx>",
         2, "엔티티"},
        {"an undeclared entity", head + "<wpt lat=\"1\" lon=\"2\"><name>&nbsp;</name></wpt></gpx>", 3, "엔티티"},
        {"a lone continuation byte", head + "<wpt lat=\"1\" lon=\"2\"><name>a\x80</name></wpt></gpx>", 3, "UTF-8"},
        {"a cut sequence", head + "<wpt lat=\"1\" lon=\"2\">\n<name>\xC3(</name></wpt></gpx>", 4, "UTF-8"},
        {"an overlong form", head + "<wpt lat=\"1\" lon=\"2\"><name>\xC0\xAF</name></wpt></gpx>", 3, "UTF-8"},
        {"an encoded surrogate", head + "<wpt lat=\"1\" lon=\"2\"><name>\xED\xA0\x80</name></wpt></gpx>", 3, "UTF-8"},
        {"beyond U+10FFFF", head + "<wpt lat=\"1\" lon=\"2\"><name>\xF4\x90\x80\x80</name></wpt></gpx>", 3, "UTF-8"},
        {"Latin-1 text", head + "<!-- caf\xE9 -->\n</gpx>", 3, "UTF-8"},
        {"bad byte in an attribute", head + "<wpt lat=\"1\" lon=\"2\" x=\"\xFF\"/></gpx>", 3, "UTF-8"},
        {"UTF-16", std::string("\xFF\xFE<\0g\0p\0x\0/\0>\0", 14), 1, "UTF-8"},
        {"UTF-16 without a mark", std::string("<\0g\0p\0x\0/\0>\0", 12), 1, "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            gpx::read_document_bytes(c.bytes);
            // Reached when nothing was thrown; without it, a wrongly accepted document would pass
            // unnoticed.
            ADD_FAILURE() << "read without error";
        } catch (const gpx::Error& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.step(), gpx::Error::Step::Content);
            // Just a fragment is matched, so the rest of the wording may change freely. The
            // fragments are Korean text in UTF-8, hence the explicit conversion.
            EXPECT_TRUE(e.reason().contains(QString::fromUtf8(c.says))) << e.what();
        }
    }
}

TEST(GpxReader, NumbersAreReadExactly)
{
    struct Case {
        const char* text;
        // nullopt means the text must be refused as a whole, not read up to the first bad
        // character.
        std::optional<double> value;
    };
    // Hexadecimal, nan and infinity are listed because C's strtod accepts them, so a parser built
    // on it would need to exclude them.
    const std::vector<Case> cases = {
        {"37.5665", 37.5665}, {" -0.5 ", -0.5}, {"+12", 12.0}, {"1e3", 1000.0}, {".5", 0.5},
        {"5.", 5.0}, {"126.97800000000001", 126.97800000000001}, {"0x10", std::nullopt},
        {"1,5", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt}, {"", std::nullopt},
        {"1 2", std::nullopt}, {"nan", std::nullopt}, {"-Infinity", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared without tolerance: 126.97800000000001 must give the same double as the
        // compiler's literal.
        EXPECT_EQ(gpx::parse_number(c.text, strlen(c.text)), c.value);
    }
}

TEST(GpxReader, ReportsFilesThatCannotBeOpened)
{
    // A fresh directory guarantees that the file name below does not exist; it is deleted when the
    // test ends.
    QTemporaryDir dir;
    try {
        gpx::read_document_file(dir.filePath(QStringLiteral("없는 파일.gpx")));
        ADD_FAILURE();
    } catch (const gpx::Error& e) {
        EXPECT_EQ(e.step(), gpx::Error::Step::Open);
        EXPECT_FALSE(e.reason().isEmpty());
    }
    // Checks the exception type alone, not the step at which reading a folder fails.
    EXPECT_THROW(gpx::read_document_file(dir.path()), gpx::Error);  // a folder
}

TEST(GpxReader, LargeFilesStreamAcrossChunks)
{
    // Many points, a multi-byte name split wherever the chunk boundary falls.
    std::string body = "<trk><trkseg>";
    // Latitude cycles from 0.25 to 89.25, staying inside the valid range. Elevation equals the
    // index, so a lost, repeated or reordered point shows. The name takes six bytes, two
    // characters of three each.
    for (int i = 0; i < 20000; ++i)
        body += "<trkpt lat=\"" + std::to_string(i % 90) + ".25\" lon=\"1\"><ele>" + std::to_string(i)
                + "</ele><name>\xED\x95\x9C\xEA\xB8\x80</name></trkpt>";
    body += "</trkseg></trk>";
    const Document d = gpx::read_document_bytes(wrap(body));
    // ASSERT stops the test here, since the indexing below relies on these sizes.
    ASSERT_EQ(d.tracks.size(), 1u);
    const auto& s = d.tracks[0].segments.at(0);
    ASSERT_EQ(s.size(), 20000u);
    // Samples 21 points, from 0 to 19940. For i = 997 the latitude is 7.25, as 997 % 90 is 7;
    // quarters are exact in binary, so plain equality works.
    for (int i = 0; i < 20000; i += 997) {
        EXPECT_EQ(s[i].lat, (i % 90) + 0.25);
        EXPECT_EQ(s[i].ele, double(i));
        EXPECT_EQ(s[i].name, QStringLiteral("한글"));
    }
}
