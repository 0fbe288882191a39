/*
 * Tests the converter at three depths. The TesselRead tests look at the Drawing that reading a DXF
 * fixture yields, the colour test at the mapping from RGB to a named class, and the TesselConvert
 * tests run convert() in this process, writing into a temporary folder, to check its errors,
 * cancelling and output. The last test starts the real program and checks exit codes. A Drawing is
 * a set of flat arrays: a feature points to its first ring, a ring to its first point, and texts,
 * layers and colours are held by index, which is why the checks go through several lookups.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "tessel/converter.h"
#include "tessel_support.h"

using namespace tessel;
using namespace tessel_test;

namespace {

// Corner that the expected positions are counted from. In EPSG:5186 metres it lies on the 127 E
// meridian, 50 km south of the 38 N origin, so near 37.55 N.
constexpr double X = 200000.0, Y = 550000.0;

// Matches the kind as well as the first point, since different features can start at one place:
// each block insert puts a line and a text on its insertion point. Returns null when nothing fits,
// so callers assert before they dereference.
const Feature* find(const Drawing& d, FeatureKind kind, double x, double y)
{
    for (const Feature& f : d.features) {
        const Ring& r = d.rings[f.first_ring];
        if (f.kind == kind && std::abs(d.coords[2 * r.first] - x) < 1e-3 && std::abs(d.coords[2 * r.first + 1] - y) < 1e-3)
            return &f;
    }
    return nullptr;
}

std::string text_of(const Drawing& d, const Feature* f)
{
    return f ? d.texts[f->text] : std::string("<none>");
}

}  // namespace

TEST(TesselRead, EveryEntityKindBecomesItsFeature)
{
    const Drawing d = read("all_entities_r2010.dxf");
    // LINE, open LWPOLYLINE, ARC, SPLINE and the line of each of the two block inserts.
    EXPECT_EQ(count(d, FeatureKind::line), 6u);
    // Closed LWPOLYLINE, CIRCLE, ELLIPSE and the circle of each insert.
    EXPECT_EQ(count(d, FeatureKind::closed_line), 5u);
    EXPECT_EQ(count(d, FeatureKind::area), 3u);  // HATCH, HATCH with an island, SOLID
    EXPECT_EQ(count(d, FeatureKind::point), 1u);
    EXPECT_EQ(count(d, FeatureKind::text), 4u);  // TEXT, MTEXT, the text of each insert

    const Feature* closed = find(d, FeatureKind::closed_line, X, Y + 50);
    ASSERT_TRUE(closed);
    // Closing is expressed by the kind, so a four-cornered outline holds four points and not five.
    EXPECT_EQ(d.rings[closed->first_ring].count, 4u) << "the closing point is not repeated";
    EXPECT_EQ(colour_name(*closed), "orange") << "true colour";

    const Feature* holed = find(d, FeatureKind::area, X + 200, Y);
    ASSERT_TRUE(holed);
    // One ring for the outline and one for the hole.
    EXPECT_EQ(holed->ring_count, 2u) << "the island stays a hole";
}

TEST(TesselRead, ColoursLayersAndTexts)
{
    const Drawing d = read("all_entities_r2010.dxf");
    struct Case {
        FeatureKind kind;
        double x, y;
        const char* colour;
    };
    const Case cases[] = {
        {FeatureKind::line, X, Y, "red"},                  // colour by layer "도로" (ACI 1)
        {FeatureKind::line, X, Y + 20, "green"},           // ACI 3
        {FeatureKind::line, X, Y + 100, "yellow"},         // SPLINE, ACI 2
        {FeatureKind::text, X + 10, Y + 10, "blue"},       // ACI 5
        {FeatureKind::line, X + 60, Y + 70, "black"},      // ARC, ACI 7 by layer 0
        {FeatureKind::area, X + 180, Y, "red"},            // SOLID
    };
    for (const Case& c : cases) {
        const Feature* f = find(d, c.kind, c.x, c.y);
        ASSERT_TRUE(f) << c.x << "," << c.y;
        EXPECT_EQ(colour_name(*f), c.colour) << c.x << "," << c.y;
    }
    // Safe to dereference below: the first case of the table has already asserted that this line
    // exists.
    const Feature* red_line = find(d, FeatureKind::line, X, Y);
    EXPECT_EQ(d.layers[red_line->layer], "도로");
    EXPECT_EQ(text_of(d, find(d, FeatureKind::text, X + 10, Y + 10)), "한글 텍스트");
    EXPECT_EQ(text_of(d, find(d, FeatureKind::text, X + 20, Y + 30)), "여러 줄 문단") << "paragraph break on one line";
}

TEST(TesselRead, BlockInsertedTwiceWithRotationAndScale)
{
    const Drawing d = read("all_entities_r2010.dxf");
    // The block's line runs from (0,0) to (5,0): rotated 90 degrees and doubled, then unchanged.
    const Feature* turned = find(d, FeatureKind::line, X + 120, Y);
    ASSERT_TRUE(turned);
    const Ring& r = d.rings[turned->first_ring];
    // The second point of the ring is at index r.first + 1. The block's end (5, 0) doubles to (10,
    // 0), turns to (0, 10) and moves with the insertion point to (X + 120, Y + 10).
    EXPECT_NEAR(d.coords[2 * (r.first + 1)], X + 120, 1e-6);
    EXPECT_NEAR(d.coords[2 * (r.first + 1) + 1], Y + 10, 1e-6);
    const Feature* plain = find(d, FeatureKind::line, X + 140, Y);
    ASSERT_TRUE(plain);
    EXPECT_NEAR(d.coords[2 * (d.rings[plain->first_ring].first + 1)], X + 145, 1e-6);
    EXPECT_EQ(text_of(d, find(d, FeatureKind::text, X + 120, Y)), "표지");
    EXPECT_EQ(text_of(d, find(d, FeatureKind::text, X + 140, Y)), "표지");
}

TEST(TesselRead, KoreanTextByCodePageAndByVersion)
{
    struct Case {
        const char* file;
        const char* version;
    };
    // R2000 in code page 949; R2010 whose header still says 949 but whose bytes are UTF-8.
    for (const Case& c : {Case{"korean_cp949_r2000.dxf", "AC1015"}, Case{"korean_utf8_r2010.dxf", "AC1024"}}) {
        const DxfHeader h = read_dxf_header(fixture(c.file));
        EXPECT_EQ(h.version, c.version) << c.file;
        // Both headers name the same code page, so only the version can tell the reader how to
        // decode the bytes. Decoding the second file by its code page would garble the text and
        // the layer name.
        EXPECT_EQ(h.codepage, "ANSI_949") << c.file;
        const Drawing d = read(c.file);
        ASSERT_EQ(count(d, FeatureKind::text), 1u) << c.file;
        EXPECT_EQ(text_of(d, find(d, FeatureKind::text, X, Y)), "한글 도면") << c.file;
        EXPECT_EQ(d.layers[find(d, FeatureKind::text, X, Y)->layer], "측량") << c.file;
    }
    // These pin the switch to UTF-8 between AC1018 and AC1021. An empty version counts as not
    // UTF-8.
    EXPECT_FALSE(text_is_utf8("AC1018"));
    EXPECT_TRUE(text_is_utf8("AC1021"));
    EXPECT_TRUE(text_is_utf8("AC1032"));
    EXPECT_FALSE(text_is_utf8(""));
}

TEST(TesselRead, TextsLeftOutWhenNotWanted)
{
    const Drawing d = read("all_entities_r2010.dxf", false);
    EXPECT_EQ(count(d, FeatureKind::text), 0u);
    // The full drawing has 6 + 5 + 3 + 1 + 4 = 19 features; without the 4 texts 15 remain, so
    // nothing else was dropped.
    EXPECT_EQ(d.features.size(), 15u);
}

TEST(TesselColour, AciBasicColoursHaveTheirOwnClass)
{
    struct Case {
        int r, g, b;
        const char* name;
    };
    // White and black share the class "black", which fits ACI 7, a colour shown as either one
    // depending on the background. Shades fall together too: 128 and 192 are both gray, and
    // half-bright green is still green.
    const Case cases[] = {
        {255, 0, 0, "red"},      {255, 255, 0, "yellow"}, {0, 255, 0, "green"},  {0, 255, 255, "cyan"},
        {0, 0, 255, "blue"},     {255, 0, 255, "magenta"}, {255, 255, 255, "black"}, {0, 0, 0, "black"},
        {128, 128, 128, "gray"}, {192, 192, 192, "gray"}, {255, 128, 0, "orange"}, {153, 76, 0, "brown"},
        {127, 0, 255, "purple"}, {0, 127, 0, "green"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colour_classes()[colour_class(c.r, c.g, c.b)], c.name) << c.r << "," << c.g << "," << c.b;
}

class TesselConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QDir(program_dir()).filePath(writer_jar_name)).isFile())
            GTEST_SKIP() << "the map writer jar is not built";
        ASSERT_TRUE(temp.isValid());
    }

    // Every test built on this writes to the same out.map in temp, so checks on that name and on
    // the folder's contents see exactly what convert() left behind.
    Options options(const QString& fixture_name, const QString& crs = QStringLiteral("EPSG:5186"))
    {
        Options o;
        o.inputs << fixture(fixture_name);
        o.crs = crs;
        o.output = temp.filePath(QStringLiteral("out.map"));
        o.program_dir = program_dir();
        return o;
    }

    // Turns the outcome into text so that a conversion which wrongly succeeds fails the message
    // comparison too. Exceptions other than Error pass through to GoogleTest.
    static std::string failure(const Options& o)
    {
        try {
            convert(o, {});
        } catch (const Error& e) {
            return e.what();
        }
        return "<no error>";
    }

    QTemporaryDir temp;
};

TEST_F(TesselConvert, RefusesWhatCannotBecomeAMap)
{
    struct Case {
        const char* file;
        const char* crs;
        const char* message;
    };
    const Case cases[] = {
        {"geojson_named.dxf", "EPSG:5186", "DXF 파일이 아닙니다: geojson_named.dxf"},
        {"empty_r2010.dxf", "EPSG:5186", "변환할 수 있는 도형이 없습니다."},
        {"outside_korea_r2010.dxf", "EPSG:5186", "도면의 좌표가 EPSG:5186 좌표계의 사용 범위 밖에 있습니다."},
        {"all_entities_r2010.dxf", "EPSG:999999", "알 수 없는 좌표계입니다: EPSG:999999"},
        {"no_such_drawing.dxf", "EPSG:5186", "파일을 찾을 수 없습니다"},
    };
    for (const Case& c : cases) {
        const std::string what = failure(options(c.file, c.crs));
        // Searches for a part of the message, so a case may give just its beginning, as the one
        // for the missing file does.
        EXPECT_NE(what.find(c.message), std::string::npos) << c.file << ": " << what;
        // The cases share one folder, so an output left by one of them would also fail those after
        // it.
        EXPECT_FALSE(QFile::exists(temp.filePath(QStringLiteral("out.map")))) << c.file;
    }
}

TEST_F(TesselConvert, MissingWriterOrJavaKeepsTheOldMap)
{
    const QString out = temp.filePath(QStringLiteral("out.map"));
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Stands in for an earlier conversion's result. It need not be a real map, because only its
    // bytes are compared at the end.
    old.write("old map");
    old.close();

    QTemporaryDir no_writer;
    Options o = options(QStringLiteral("all_entities_r2010.dxf"));
    o.program_dir = no_writer.path();
    // The program folder is empty here, so the conversion stops at the missing writer.
    EXPECT_NE(failure(o).find("지도 파일 작성기(quorvik-tessel-writer.jar)를 찾을 수 없습니다."), std::string::npos);

    // A bundled runtime that cannot be started stands for a machine without Java.
    QTemporaryDir no_java;
    // The writer has to be present this time, or the conversion would fail with the previous
    // message and not reach the Java step.
    QFile::copy(QDir(program_dir()).filePath(writer_jar_name), QDir(no_java.path()).filePath(writer_jar_name));
    QDir(no_java.path()).mkpath(QStringLiteral("jre/bin"));
    // Opening the file creates it empty and without execute permission, so it exists but cannot be
    // started.
    QFile fake(QDir(no_java.path()).filePath(QStringLiteral("jre/bin/java")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();
    o.program_dir = no_java.path();
    EXPECT_NE(failure(o).find("Java를 실행할 수 없어"), std::string::npos);

    QFile again(out);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("old map"));
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed. The
    // one file allowed is the old out.map.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no partial file left";
}

TEST_F(TesselConvert, CancelWhileWritingLeavesNothing)
{
    Progress p;
    bool writing = false;
    // Both callbacks share the flag: cancelled() answers false through reading and transforming
    // and turns true once the write stage is announced, so the cancel arrives at that stage and no
    // sooner.
    p.stage = [&](Stage s) { writing = s == Stage::write; };
    p.cancelled = [&] { return writing; };
    EXPECT_THROW(convert(options(QStringLiteral("all_entities_r2010.dxf")), p), Cancelled);
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(TesselConvert, WritesAMapWithTheDrawingsBox)
{
    Options o = options(QStringLiteral("all_entities_r2010.dxf"));
    o.inputs << fixture(QStringLiteral("korean_cp949_r2000.dxf"));
    std::vector<Stage> stages;
    Progress p;
    p.stage = [&](Stage s) { stages.push_back(s); };
    const Result r = convert(o, p);
    // Each stage is reported once and in this order, although there are two inputs.
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::read, Stage::transform, Stage::write}));
    // The first drawing alone reads as 19 features, so the total also shows that the second input
    // was taken in.
    EXPECT_EQ(r.features, 21u);
    MapBox box;
    ASSERT_TRUE(read_map_box(r.output, box));
    // (X+60, Y+60) in EPSG:5186 is 37.5500586 N, 127.0006790 E.
    EXPECT_LT(box.min_lat, 37.5500586);
    // With the checks beside it, this puts a known point of the drawing strictly inside the box,
    // which would fail if latitude and longitude were swapped.
    EXPECT_GT(box.max_lat, 37.5500586);
    EXPECT_LT(box.min_lon, 127.0006790);
    EXPECT_GT(box.max_lon, 127.0006790);
    // A hundredth of a degree of latitude is about 1.1 km.
    EXPECT_LT(box.max_lat - box.min_lat, 0.01) << "a site, not a country";
}

TEST(TesselCommandLine, RunsWithoutAWindowAndReportsFailure)
{
    if (!QFileInfo(tessel_program()).isExecutable())
        GTEST_SKIP() << "tessel is not built";
    QTemporaryDir temp;
    const QString out = temp.filePath(QStringLiteral("명령줄 결과.map"));
    // Runs the program to its end and returns its exit code, handing back standard error when
    // asked. The tests expect 0 for a written map, 1 for a failed conversion and 2 for arguments
    // it cannot use.
    auto run = [](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(tessel_program(), args);
        p.waitForFinished(120000);
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    EXPECT_EQ(run({"--in", fixture("all_entities_r2010.dxf"), "--crs", "EPSG:5186", "--out", out}), 0);
    MapBox box;
    EXPECT_TRUE(read_map_box(out, box));

    QString err;
    // Uses the same output path as the successful run on purpose: reading the box again afterwards
    // shows that the failure did not damage the first map.
    EXPECT_EQ(run({"--in", fixture("geojson_named.dxf"), "--crs", "EPSG:5186", "--out", out}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("DXF 파일이 아닙니다"))) << err.toStdString();
    EXPECT_TRUE(read_map_box(out, box)) << "the earlier map stays";
    EXPECT_EQ(run({"--in", fixture("all_entities_r2010.dxf"), "--bogus"}), 2);
}
