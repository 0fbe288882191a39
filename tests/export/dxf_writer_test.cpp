/*
 * Checks the DXF writer without the program around it, in two ways. Structure is tested on the raw
 * output: pairs_of() cuts the bytes into code and value pairs, and the tests look at handles,
 * pointers, sections and numbers. Meaning is tested by saving the document and having the outside
 * reader load it. The remaining tests cover what the writer must refuse or replace, and that a
 * refused save leaves an existing file alone.
 */
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/dxf_test_support.h"
#include "export/dxf_writer.h"

namespace {

// One DXF group: a line with a number that tells the kind of value, and the line after it with the
// value.
struct Pair {
    int code;
    QString value;
};

std::vector<Pair> pairs_of(const QByteArray& bytes)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    std::vector<Pair> out;
    // The last line break leaves an empty string at the end of the list, which the bound skips:
    // "0", "EOF" and "" give one pair.
    for (int i = 0; i + 1 < lines.size(); i += 2)
        out.push_back({lines[i].trimmed().toInt(), lines[i + 1]});
    return out;
}

// The style and layers are added before the entities that name them. The polyline returns to its
// first vertex, so a test can check that it is still not marked as closed.
dxf::Document sample_document()
{
    dxf::Document doc;
    doc.add_text_style(QStringLiteral("KOREAN"), QStringLiteral("malgun.ttf"));
    doc.add_layer(QStringLiteral("PointsLayer"), 1);
    doc.add_layer(QStringLiteral("GPXLayer"), 3);
    doc.add_point(QStringLiteral("PointsLayer"), {200000.0, 600000.0});
    doc.add_text(QStringLiteral("PointsLayer"), QStringLiteral("한글 지점"), {200000.0, 600000.0}, 2.0,
                 QStringLiteral("KOREAN"));
    doc.add_lwpolyline(QStringLiteral("GPXLayer"), {{1.0, 2.0}, {3.5, 4.25}, {1.0, 2.0}});
    return doc;
}

}  // namespace

// Every object has one handle, every pointer names an object that exists, and the seed lies
// above them all: CAD programs refuse or repair a file where this does not hold.
TEST(DxfWriter, HandlesAreUniqueOwnersExistAndSeedIsAbove)
{
    const std::vector<Pair> pairs = pairs_of(sample_document().to_bytes());
    QSet<QString> handles;
    unsigned max_handle = 0;
    QString seed;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        // Code 5 carries an object's handle, and 105 does so for dimension styles. The value after
        // $HANDSEED also has code 5 but is the next free handle, not an object's, so it is kept
        // apart.
        if ((p.code == 5 || p.code == 105) && !(i > 0 && pairs[i - 1].value == QLatin1String("$HANDSEED"))) {
            EXPECT_FALSE(handles.contains(p.value)) << "handle used twice: " << p.value.toStdString();
            handles.insert(p.value);
            // Handles are hexadecimal text, so they are compared as numbers: as strings, "FF"
            // would sort above "100".
            max_handle = std::max(max_handle, p.value.toUInt(nullptr, 16));
        }
        if (p.code == 5 && i > 0 && pairs[i - 1].value == QLatin1String("$HANDSEED"))
            seed = p.value;
    }
    // A second pass, because a pointer may name an object that comes later in the file. The value
    // 0 stands for no object and is skipped.
    for (const Pair& p : pairs)
        if ((p.code == 330 || p.code == 340 || p.code == 350 || p.code == 390) && p.value != QLatin1String("0"))
            EXPECT_TRUE(handles.contains(p.value)) << "code " << p.code << " names no object: " << p.value.toStdString();
    ASSERT_FALSE(seed.isEmpty());
    EXPECT_GT(seed.toUInt(nullptr, 16), max_handle);
}

TEST(DxfWriter, DocumentHasEverySectionAndTableInOrder)
{
    const std::vector<Pair> pairs = pairs_of(sample_document().to_bytes());
    QStringList sections, tables;
    // The name of a section or table is the value of the pair right after its opening one, so the
    // loop stops one pair early.
    for (size_t i = 0; i + 1 < pairs.size(); ++i) {
        if (pairs[i].code == 0 && pairs[i].value == QLatin1String("SECTION"))
            sections << pairs[i + 1].value;
        if (pairs[i].code == 0 && pairs[i].value == QLatin1String("TABLE"))
            tables << pairs[i + 1].value;
    }
    EXPECT_EQ(sections, (QStringList{"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"}));
    EXPECT_EQ(tables, (QStringList{"VPORT", "LTYPE", "LAYER", "STYLE", "VIEW", "UCS", "APPID", "DIMSTYLE",
                                   "BLOCK_RECORD"}));
    ASSERT_FALSE(pairs.empty());
    // A reader stops at EOF, so nothing may follow it.
    EXPECT_EQ(pairs.back().value, QStringLiteral("EOF"));
}

TEST(DxfWriter, OutsideReaderAcceptsTheFileAsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sample.dxf"));
    // Goes through save() and a real file, where the tests above only look at the bytes in memory.
    sample_document().save(path);

    const QJsonObject dxf = read_back(path);
    EXPECT_EQ(dxf[QStringLiteral("version")].toString(), QStringLiteral("AC1024"));
    EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray()) << QJsonDocument(dxf).toJson().toStdString();
    EXPECT_EQ(dxf[QStringLiteral("styles")][QStringLiteral("KOREAN")].toString(), QStringLiteral("malgun.ttf"));
    EXPECT_EQ(dxf[QStringLiteral("layers")][QStringLiteral("PointsLayer")].toInt(), 1);
    EXPECT_EQ(dxf[QStringLiteral("layers")][QStringLiteral("GPXLayer")].toInt(), 3);
    EXPECT_EQ(entity_kinds(dxf),
              (QStringList{"POINT@PointsLayer", "TEXT@PointsLayer", "LWPOLYLINE@GPXLayer"}));
    const QJsonArray entities = dxf[QStringLiteral("entities")].toArray();
    EXPECT_EQ(entities[1][QStringLiteral("text")].toString(), QStringLiteral("한글 지점"));
    // These values are exact in binary, so the comparison needs no tolerance.
    EXPECT_EQ(entities[2][QStringLiteral("points")].toArray(),
              (QJsonArray{QJsonArray{1.0, 2.0}, QJsonArray{3.5, 4.25}, QJsonArray{1.0, 2.0}}));
    EXPECT_FALSE(entities[2][QStringLiteral("closed")].toBool());
}

// Coordinates keep every bit: a reader gets back exactly the double that was written.
TEST(DxfWriter, NumbersRoundTripExactly)
{
    // At this size doubles lie about 1.16e-10 apart, so y is the very next one after 551234. A
    // writer that rounds to fewer digits would give 551234 and the search below would find no
    // match.
    const double x = 198765.43210987654, y = 551234.0000000001;
    dxf::Document doc;
    doc.add_point(QStringLiteral("0"), {x, y});
    // Code 20 is the Y value of a point. Other objects may use the code as well, so the loop looks
    // for one exact match and ends the test there.
    for (const Pair& p : pairs_of(doc.to_bytes()))
        if (p.code == 20 && p.value.toDouble() == y)
            return;
    FAIL() << "y did not survive";
}

TEST(DxfWriter, NonFiniteCoordinateIsRefusedNotWritten)
{
    dxf::Document doc;
    // Adding the point is accepted; the refusal comes when the document is turned into bytes.
    doc.add_point(QStringLiteral("0"), {std::numeric_limits<double>::infinity(), 0.0});
    EXPECT_THROW(doc.to_bytes(), std::runtime_error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.dxf"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old drawing");
    old.close();
    EXPECT_THROW(doc.save(path), std::runtime_error);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old content can only survive if save() does not empty the target before the bytes are
    // ready.
    EXPECT_EQ(old.readAll(), QByteArray("old drawing"));
}

TEST(DxfWriter, SaveIntoMissingFolderFailsWithMessage)
{
    QTemporaryDir dir;
    // Caught by hand instead of with EXPECT_THROW because the message is checked as well: it has
    // to name the file.
    try {
        sample_document().save(dir.filePath(QStringLiteral("no/such/folder/x.dxf")));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("x.dxf")));
    }
}

TEST(DxfWriter, CleanTextReplacesEveryControlCharacter)
{
    // Each control character becomes one space, so "\r\n" gives two. In the fourth case NUL turns
    // into the space before the x, and U+007F, U+0085 and U+2028 into the three after it.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("첫째\n둘째"), QStringLiteral("첫째 둘째")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a  b")},
        {QStringLiteral("tab\there"), QStringLiteral("tab here")},
        {QString(QChar(0)) + QStringLiteral("x") + QChar(0x7F) + QChar(0x85) + QChar(0x2028),
         QStringLiteral(" x   ")},
        {QStringLiteral("보통 이름 (1)"), QStringLiteral("보통 이름 (1)")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(dxf::clean_text(in), out);
    // Names follow a stricter rule than text: slash, colon and line break each become an
    // underscore.
    EXPECT_EQ(dxf::clean_name(QStringLiteral("a/b:c\nd")), QStringLiteral("a_b_c_d"));
}

// A name with a line break cannot end its value early: the file stays readable and the
// next entity is still there.
TEST(DxfWriter, LineBreakInTextKeepsFileIntact)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("breaks.dxf"));
    dxf::Document doc;
    // Written as it stands, this text would look like a code 0 line followed by EOF and end the
    // drawing inside the label.
    doc.add_text(QStringLiteral("0"), QStringLiteral("위\n  0\nEOF\n아래"), {0, 0}, 1.0, QStringLiteral("Standard"));
    doc.add_point(QStringLiteral("0"), {1, 1});
    doc.save(path);
    const QJsonObject dxf = read_back(path);
    EXPECT_EQ(dxf[QStringLiteral("errors")].toArray(), QJsonArray());
    // The POINT added after the text is the proof that reading went on past the label.
    EXPECT_EQ(entity_kinds(dxf), (QStringList{"TEXT@0", "POINT@0"}));
    // The first break becomes a space and joins the two spaces already before the 0, which makes
    // three.
    EXPECT_EQ(dxf[QStringLiteral("entities")][0][QStringLiteral("text")].toString(), QStringLiteral("위   0 EOF 아래"));
}
