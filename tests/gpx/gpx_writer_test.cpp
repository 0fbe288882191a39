/*
 * Writes documents to GPX bytes and judges them by fragments of the text, by the schema checker
 * and by reading them back to compare with what went in. One sample document of awkward values
 * serves both the text test and the round trip. The other tests take longitudes past the
 * antimeridian, names with characters XML forbids, and points that must raise an error.
 */
#include <gtest/gtest.h>

#include <random>

#include "gpx/gpx_reader.h"
#include "gpx/gpx_test_support.h"
#include "gpx/gpx_writer.h"
#include "support/gpx_schema.h"

namespace {

gpx::Document sample_document()
{
    gpx::Document d;
    // Holds all five characters XML has entities for, beside Korean text, so escaping and UTF-8
    // are tried together.
    d.waypoints.push_back({37.5665, 126.978, std::nullopt, QStringLiteral("서울 & <시청> \"본관\" 'A'")});
    d.waypoints.push_back({-0.000001, -179.99999999999997, 1e-7, QString()});
    d.routes.push_back({QStringLiteral("r"), {{1, 2, std::nullopt, QStringLiteral("P001")}, {3, 4, std::nullopt, {}}}});
    // The longitude 180 returns as -180, and the empty second segment must survive the trip.
    d.tracks.push_back({QStringLiteral("t"), {{{10.1, 20.2, 123.456, {}}, {90, 180, -12.5, {}}}, {}}});
    return d;
}

}  // namespace

TEST(GpxWriter, WritesValidGpx11)
{
    const QByteArray bytes = gpx::to_bytes(sample_document());
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(bytes.contains("<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"QUORVIK\">"))
        << bytes.left(300).toStdString();
    EXPECT_TRUE(bytes.contains("lon=\"-179.99999999999997\""));
    EXPECT_TRUE(bytes.contains("<ele>0.0000001</ele>"));  // never an exponent: xsd:decimal has none
    EXPECT_TRUE(bytes.contains("&amp; &lt;시청&gt;"));
    EXPECT_EQ(gpx_schema_errors(bytes), QString());
    EXPECT_EQ(gpx_schema_errors(gpx::to_bytes({})), QString());
}

TEST(GpxWriter, RoundTripsThroughTheReader)
{
    const gpx::Document in = sample_document();
    const gpx::Document out = gpx::read_document_bytes(gpx::to_bytes(in).toStdString());
    ASSERT_EQ(out.waypoints.size(), 2u);
    EXPECT_EQ(out.waypoints[0].name, in.waypoints[0].name);
    EXPECT_EQ(out.waypoints[1].lat, in.waypoints[1].lat);
    EXPECT_EQ(out.waypoints[1].lon, in.waypoints[1].lon);
    EXPECT_EQ(out.waypoints[1].ele, in.waypoints[1].ele);
    ASSERT_EQ(out.routes.size(), 1u);
    EXPECT_EQ(out.routes[0].points[0].name, QStringLiteral("P001"));
    EXPECT_FALSE(out.routes[0].points[0].ele);
    ASSERT_EQ(out.tracks.size(), 1u);
    ASSERT_EQ(out.tracks[0].segments.size(), 2u);
    EXPECT_EQ(out.tracks[0].segments[0][1].lon, -180.0);  // the same meridian, in the schema's range
    EXPECT_TRUE(out.tracks[0].segments[1].empty());

    // Any double reads back as the same double.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), ele(-500, 9000);
    gpx::Document many;
    auto& seg = many.tracks.emplace_back().segments.emplace_back();
    // Every third elevation is scaled by 2^-40, so 9000 becomes about 8.2e-9 and needs zeros
    // before its first digit.
    for (int i = 0; i < 5000; ++i)
        seg.push_back({lat(rng), lon(rng), i % 3 ? ele(rng) : std::ldexp(ele(rng), -40), {}});
    seg.push_back({-90, -180, 0.0, {}});
    // Without an exponent, 5e-324 takes over 300 decimal places. The comparison below holds -0.0
    // and 0.0 equal, so a lost sign would pass.
    seg.push_back({5e-324, -5e-324, -0.0, {}});
    const auto back = gpx::read_document_bytes(gpx::to_bytes(many).toStdString()).tracks.at(0).segments.at(0);
    ASSERT_EQ(back.size(), seg.size());
    for (size_t i = 0; i < seg.size(); ++i) {
        ASSERT_EQ(back[i].lat, seg[i].lat) << i;
        ASSERT_EQ(back[i].lon, seg[i].lon) << i;
        ASSERT_EQ(back[i].ele, seg[i].ele) << i;
    }
}

TEST(GpxWriter, LongitudesBeyondTheAntimeridianComeBackIntoRange)
{
    gpx::Document d;
    // Results differ from the input by whole turns and lie in [-180, 180): 190.5 - 360 = -169.5,
    // while 540 - 360 = 180 becomes -180. The last value must not round up to 180, or it would
    // wrap too.
    for (double lon : {180.0, 190.5, -190.5, 540.0, -180.0, 179.99999999999997})
        d.waypoints.push_back({0, lon, std::nullopt, {}});
    const QByteArray bytes = gpx::to_bytes(d);
    EXPECT_EQ(gpx_schema_errors(bytes), QString());
    std::vector<double> back;
    for (const auto& w : gpx::read_document_bytes(bytes.toStdString()).waypoints)
        back.push_back(w.lon);
    EXPECT_EQ(back, (std::vector<double>{-180, -169.5, 169.5, -180, -180, 179.99999999999997}));
}

TEST(GpxWriter, DropsWhatXmlCannotCarry)
{
    // 0xD800 is followed by a letter and 0xDC00 has no high half before it, so both are lone
    // surrogates and go. The emoji is a proper pair and stays.
    const QString bad = QStringLiteral("a") + QChar(0x0001) + QChar(0x001F) + QStringLiteral("b\tc\nd") + QChar(0xFFFE)
                        + QChar(0xD800) + QStringLiteral("e") + QChar(0xDC00) + QStringLiteral("😀") + QChar(0xFFFF);
    EXPECT_EQ(gpx::xml_safe(bad), QStringLiteral("ab\tc\nde😀"));
    gpx::Document d;
    d.waypoints.push_back({1, 2, std::nullopt, bad});
    d.tracks.push_back({bad, {{{1, 2, std::nullopt, {}}}}});
    const QByteArray bytes = gpx::to_bytes(d);
    EXPECT_EQ(gpx_schema_errors(bytes), QString());
    EXPECT_EQ(gpx::read_document_bytes(bytes.toStdString()).waypoints.at(0).name, QStringLiteral("ab\tc\nde😀"));
}

TEST(GpxWriter, RefusesWhatGpxCannotHold)
{
    // Each point gets its own document, so one refusal cannot hide another point being accepted.
    for (const gpx::Point& p : {gpx::Point{91, 0, {}, {}}, gpx::Point{0, std::nan(""), {}, {}},
                                gpx::Point{0, 0, std::numeric_limits<double>::infinity(), {}}}) {
        gpx::Document d;
        d.waypoints.push_back(p);
        EXPECT_THROW(gpx::to_bytes(d), gpx::Error);
    }
}
