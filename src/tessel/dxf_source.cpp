/*
 * Appends the contents of one DXF file to a Drawing, by way of GDAL's DXF driver. read_dxf first
 * scans the header itself, because the version found there settles the text encoding, which is set
 * as a GDAL option before the dataset is opened. Each OGR feature then gets a layer, a colour
 * class and, for labels, a text, and FeatureAdder flattens its geometry into the coords, rings and
 * features arrays. The GDAL options and the error handler belong to the calling thread and are put
 * back by scope objects, also when an exception leaves read_dxf.
 */
#include "tessel/dxf_source.h"

#include <QFile>
#include <QFileInfo>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace tessel {

// A file that cannot be opened gives empty strings, and so does a binary one, with its flag set;
// text_is_utf8 then answers false. Reading stops at the end of the header section, at 8 MiB or at
// the end of the file, whichever comes first.
DxfHeader read_dxf_header(const QString& path)
{
    DxfHeader header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return header;
    if (file.peek(18) == "AutoCAD Binary DXF") {
        header.binary = true;
        return header;
    }
    // Group code and value lines alternate; the header section is small and comes first.
    constexpr qint64 limit = 8 << 20;
    QByteArray code, value;
    bool in_header = false;
    while (!file.atEnd() && file.pos() < limit) {
        code = file.readLine(256).trimmed();
        value = file.readLine(4096).trimmed();
        if (code == "2" && value == "HEADER")
            in_header = true;
        else if (code == "0" && value == "ENDSEC" && in_header)
            break;
        else if (code == "9" && (value == "$ACADVER" || value == "$DWGCODEPAGE")) {
            const bool version = value == "$ACADVER";
            // A variable's name is followed by a pair of its own, such as 1 and AC1015, so the
            // group code line is read and thrown away to reach the value and keep the pairs in
            // step.
            file.readLine(256);
            const QByteArray setting = file.readLine(4096).trimmed();
            (version ? header.version : header.codepage) = setting.toStdString();
        }
    }
    return header;
}

bool text_is_utf8(const std::string& acad_version)
{
    // "AC1021" and later; the numbers grow with each release.
    if (acad_version.size() != 6 || acad_version.compare(0, 2, "AC") != 0)
        return false;
    return std::atoi(acad_version.c_str() + 2) >= 1021;
}

namespace {

// GDAL reads its options per thread, so the window's worker thread and the tests do not meet.
class ConfigScope {
public:
    // A null value removes the thread's own setting, so that GDAL falls back to its global setting
    // or default. The key is held as a bare pointer and must outlive the scope; the callers pass
    // literals.
    ConfigScope(const char* key, const char* value) : key_(key)
    {
        if (const char* old = CPLGetThreadLocalConfigOption(key, nullptr)) {
            old_ = old;
            had_ = true;
        }
        CPLSetThreadLocalConfigOption(key, value);
    }
    ~ConfigScope() { CPLSetThreadLocalConfigOption(key_, had_ ? old_.c_str() : nullptr); }
    ConfigScope(const ConfigScope&) = delete;
    ConfigScope& operator=(const ConfigScope&) = delete;

private:
    const char* key_;
    std::string old_;
    bool had_ = false;
};

// GDAL's complaints about single entities go to the log, counted, instead of standard error.
struct ErrorCollector {
    int count = 0;
    std::string first;
    std::string last_failure;
};

void CPL_STDCALL collect_error(CPLErr level, CPLErrorNum, const char* message)
{
    // The collector arrives as the handler's user data, set by ErrorScope. Debug messages are
    // passed over; warnings and failures both count.
    auto* errors = static_cast<ErrorCollector*>(CPLGetErrorHandlerUserData());
    if (!errors || level < CE_Warning)
        return;
    if (errors->count++ == 0 && message)
        errors->first = message;
    if (level >= CE_Failure && message)
        errors->last_failure = message;
}

class ErrorScope {
public:
    explicit ErrorScope(ErrorCollector* errors) { CPLPushErrorHandlerEx(collect_error, errors); }
    ~ErrorScope() { CPLPopErrorHandler(); }
};

void register_drivers()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// The first "c:#rrggbb" of an OGR style string (pen, brush fill "fc:" or label colour).
bool style_colour(const char* style, std::uint8_t rgb[3])
{
    if (!style)
        return false;
    const char* at = std::strstr(style, "c:#");
    if (!at)
        return false;
    // The search also hits the tail of fc:#, and at + 3 steps over c:# to the digits: c:#ff8000
    // gives 255, 128, 0. Parsing into locals leaves rgb as the caller set it when a digit pair is
    // missing.
    unsigned r, g, b;
    if (std::sscanf(at + 3, "%2x%2x%2x", &r, &g, &b) != 3)
        return false;
    rgb[0] = static_cast<std::uint8_t>(r);
    rgb[1] = static_cast<std::uint8_t>(g);
    rgb[2] = static_cast<std::uint8_t>(b);
    return true;
}

// Keeps labels on one line and the feature file's tabs and bars meaningful.
std::string clean_text(const char* raw)
{
    std::string text;
    for (const char* p = raw; *p; ++p) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters,
        // which would break UTF-8 letters.
        const auto c = static_cast<unsigned char>(*p);
        text.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
    }
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Turns one OGR geometry into features that start as copies of base, so they share its layer,
// colour and text index. The caller reads added to learn whether anything was stored, since empty
// or too short geometries add nothing.
class FeatureAdder {
public:
    FeatureAdder(Drawing& drawing, Feature base) : d_(drawing), base_(base) {}

    void add(const OGRGeometry* g)
    {
        if (!g || g->IsEmpty())
            return;
        if (g->hasCurveGeometry()) {
            // getLinearGeometry returns a new geometry owned by the caller, hence the unique_ptr.
            // Curves are replaced by line strings here because add_linear passes over curve types.
            std::unique_ptr<OGRGeometry> linear(g->getLinearGeometry());
            add_linear(linear.get());
        } else {
            add_linear(g);
        }
    }

    int added = 0;

private:
    void add_linear(const OGRGeometry* g)
    {
        switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint: {
            const auto* p = g->toPoint();
            Feature f = base_;
            if (f.kind != FeatureKind::text)
                f.kind = FeatureKind::point;
            f.first_ring = static_cast<std::uint32_t>(d_.rings.size());
            f.ring_count = 1;
            d_.rings.push_back({static_cast<std::uint32_t>(d_.point_count()), 1});
            d_.coords.push_back(p->getX());
            d_.coords.push_back(p->getY());
            d_.features.push_back(f);
            ++added;
            break;
        }
        case wkbLineString: {
            const auto* line = g->toLineString();
            const int n = line->getNumPoints();
            if (n < 2)
                return;
            // A closed line needs three corners besides the repeated first point, hence 4; a line
            // there and back, A B A, stays an open line with all three points.
            const bool closed = n >= 4 && line->get_IsClosed();
            Feature f = base_;
            f.kind = closed ? FeatureKind::closed_line : FeatureKind::line;
            f.first_ring = static_cast<std::uint32_t>(d_.rings.size());
            f.ring_count = 1;
            push_ring(line, closed);
            d_.features.push_back(f);
            ++added;
            break;
        }
        case wkbPolygon: {
            const auto* polygon = g->toPolygon();
            const OGRLinearRing* outer = polygon->getExteriorRing();
            if (!outer || outer->getNumPoints() < 4)
                return;
            Feature f = base_;
            f.kind = FeatureKind::area;
            f.first_ring = static_cast<std::uint32_t>(d_.rings.size());
            // A feature names its rings by first index and count, so the outer ring and its holes
            // must be pushed one after another with nothing between. A hole of fewer than 4 points
            // is neither pushed nor counted.
            push_ring(outer, true);
            f.ring_count = 1;
            for (int i = 0; i < polygon->getNumInteriorRings(); ++i) {
                const OGRLinearRing* hole = polygon->getInteriorRing(i);
                if (hole && hole->getNumPoints() >= 4) {
                    push_ring(hole, true);
                    ++f.ring_count;
                }
            }
            d_.features.push_back(f);
            ++added;
            break;
        }
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (const OGRGeometry* part : *g->toGeometryCollection())
                add_linear(part);
            break;
        default:
            break;
        }
    }

    void push_ring(const OGRSimpleCurve* line, bool closed)
    {
        // A closed line repeats its first point at the end, and Ring leaves that out: a square
        // given as 5 points is stored as 4. The ring is pushed before its coordinates because
        // point_count() is then still the index of its first point.
        const int n = line->getNumPoints() - (closed ? 1 : 0);
        d_.rings.push_back({static_cast<std::uint32_t>(d_.point_count()), static_cast<std::uint32_t>(n)});
        for (int i = 0; i < n; ++i) {
            d_.coords.push_back(line->getX(i));
            d_.coords.push_back(line->getY(i));
        }
    }

    Drawing& d_;
    Feature base_;
};

}  // namespace

// Only appends, so several files can go into one Drawing and share its layer numbers. When it
// throws part way, what was added until then stays in drawing. Both callbacks may be empty.
void read_dxf(const QString& path, const ReadOptions& options, Drawing& drawing, const ReadProgress& progress,
              const LogLine& log)
{
    register_drivers();
    const QString name = QFileInfo(path).fileName();
    const QFileInfo info(path);
    if (!info.isFile())
        throw Error(QStringLiteral("파일을 찾을 수 없습니다: %1").arg(path).toStdString());

    const DxfHeader header = read_dxf_header(path);
    const bool utf8 = text_is_utf8(header.version);
    if (log) {
        log(QStringLiteral("%1: 버전 %2, 코드페이지 %3%4")
                .arg(name, header.version.empty() ? QStringLiteral("알 수 없음") : QString::fromStdString(header.version),
                     header.codepage.empty() ? QStringLiteral("없음") : QString::fromStdString(header.codepage),
                     utf8 ? QStringLiteral(" (문자는 UTF-8로 읽음)") : QString()));
    }

    // Drawings from AutoCAD 2007 on hold UTF-8 whatever $DWGCODEPAGE says; GDAL would decode
    // them by the header. Blocks are inserted entity by entity so that each keeps its colour.
    ConfigScope encoding("DXF_ENCODING", utf8 ? "UTF-8" : nullptr);
    ConfigScope inline_blocks("DXF_INLINE_BLOCKS", "TRUE");
    ConfigScope merge_blocks("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE");
    // Declared before error_scope and dataset, so it is destroyed after them and can still take
    // messages raised while the dataset closes.
    ErrorCollector errors;
    ErrorScope error_scope(&errors);

    const char* const drivers[] = {"DXF", nullptr};
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(
        path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!dataset)
        throw Error(QStringLiteral("DXF 파일이 아닙니다: %1").arg(name).toStdString());

    // GDAL does not tell how far into the file it is; entities average a little under 200
    // bytes, which is close enough for a progress bar.
    const double expected = std::max<double>(1.0, double(info.size()) / 180.0);
    std::size_t seen = 0;
    int skipped_texts = 0;
    for (OGRLayer* layer : dataset->GetLayers()) {
        layer->ResetReading();
        const int layer_field = layer->GetLayerDefn()->GetFieldIndex("Layer");
        const int text_field = layer->GetLayerDefn()->GetFieldIndex("Text");
        const int subclass_field = layer->GetLayerDefn()->GetFieldIndex("SubClasses");
        for (auto& feature : *layer) {
            if (++seen % 2048 == 0 && progress && !progress(std::min(0.99, double(seen) / expected)))
                throw Cancelled();
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (!geometry)
                continue;
            Feature base;
            base.layer = drawing.layer_index(layer_field >= 0 ? feature->GetFieldAsString(layer_field) : "0");
            // Stays black when the style string has no colour.
            std::uint8_t rgb[3] = {0, 0, 0};
            style_colour(feature->GetStyleString(), rgb);
            base.colour = colour_class(rgb[0], rgb[1], rgb[2]);
            // HATCH fills its pattern's name into Text; only TEXT, MTEXT and ATTRIB are labels.
            const char* subclasses = subclass_field >= 0 ? feature->GetFieldAsString(subclass_field) : "";
            const bool is_text = wkbFlatten(geometry->getGeometryType()) == wkbPoint && text_field >= 0 &&
                                 feature->IsFieldSetAndNotNull(text_field) &&
                                 (std::strstr(subclasses, "Text") || std::strstr(subclasses, "Attribute"));
            if (is_text) {
                std::string text = clean_text(feature->GetFieldAsString(text_field));
                if (!options.labels || text.empty()) {
                    ++skipped_texts;
                    continue;
                }
                base.kind = FeatureKind::text;
                base.text = static_cast<std::uint32_t>(drawing.texts.size());
                drawing.texts.push_back(std::move(text));
            }
            FeatureAdder adder(drawing, base);
            adder.add(geometry);
            // A point geometry can be empty, and then no feature refers to the text just pushed.
            // It is the last one, so popping it leaves the other indexes valid.
            if (is_text && adder.added == 0)
                drawing.texts.pop_back();
        }
    }
    if (log && skipped_texts > 0 && !options.labels)
        log(QStringLiteral("%1: 문자 %2개는 라벨로 넣지 않았습니다.").arg(name).arg(skipped_texts));
    if (log && errors.count > 0) {
        log(QStringLiteral("%1: 읽지 못한 부분 %2곳 (처음: %3)")
                .arg(name)
                .arg(errors.count)
                .arg(QString::fromUtf8(errors.first.c_str())));
    }
    // Drawings of fewer than 2048 entities have not asked about cancelling yet, so this last call
    // is their only chance.
    if (progress && !progress(1.0))
        throw Cancelled();
}

}  // namespace tessel
