/*
 * Builds a DXF drawing in memory as a list of group code and value pairs and writes it to disk in
 * one go. The add methods clean their names and collect layers, styles and entities in vectors;
 * nothing is formatted until to_bytes runs. That method first hands out a handle to each object,
 * then measures the entities, then emits the sections in order through Tags, so a table can refer
 * to an object written much later. The counts and handles in the output come from the same vectors
 * as the records, so a new record type needs both a handle and a matching count. Saving formats
 * first and opens the file afterwards.
 */
#include "export/dxf_writer.h"

#include <QFileInfo>
#include <QSaveFile>

#include "common/write_failure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace dxf {

namespace {

// Group code and value pairs, one per line each, with CR LF as CAD programs write them.
class Tags {
public:
    explicit Tags(std::string& out) : out_(out) {}

    // The overload the other str forms end in. The value goes out as it is, so a line break inside
    // it would shift the code and value pairing of the rest of the file; user text must have been
    // through clean_text or clean_name before it gets here.
    void str(int code, std::string_view value)
    {
        code_(code);
        out_.append(value);
        out_.append("\r\n");
    }
    // Without this overload a literal could convert equally well to string_view and to QString,
    // and the call would be ambiguous.
    void str(int code, const char* value) { str(code, std::string_view(value)); }
    void str(int code, const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        str(code, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    }
    void integer(int code, long long value)
    {
        code_(code);
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, r.ptr);
        out_.append("\r\n");
    }
    // The check comes before the code is written, so a refused value leaves no code without its
    // value. This is where a bad coordinate or text height is finally caught, since the add
    // methods do not test for it.
    void real(int code, double value)
    {
        if (!std::isfinite(value))
            throw std::runtime_error("DXF에 쓸 수 없는 값(무한대 또는 NaN)이 있습니다.");
        code_(code);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value);  // shortest text that reads back exactly
        std::string_view text(buf, r.ptr - buf);
        out_.append(text);
        // Whole numbers get a decimal part so that they read as reals: 420 becomes 420.0, while
        // 0.5 and 1e+20 stay as they are.
        if (text.find_first_of(".e") == std::string_view::npos)
            out_.append(".0");
        out_.append("\r\n");
    }
    // Handles are hexadecimal with capital letters, so 39 is written as 27 and 255 as FF. to_chars
    // yields lower case, hence the loop. Zero is used for "no owner".
    void handle(int code, unsigned value)
    {
        code_(code);
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
        for (char* p = buf; p != r.ptr; ++p)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        out_.append(buf, r.ptr);
        out_.append("\r\n");
    }
    // DXF keeps the parts of a point ten codes apart: code 10 puts x under 10 and y under 20, and
    // point3 adds z under 30.
    void point(int code, double x, double y)
    {
        real(code, x);
        real(code + 10, y);
    }
    void point3(int code, double x, double y, double z)
    {
        point(code, x, y);
        real(code + 20, z);
    }
    void header_var(const char* name) { str(9, name); }

private:
    void code_(int code)
    {
        // Codes are right-aligned in three columns, the usual form of the files CAD programs write.
        char buf[16];
        // Code 5 gets two blanks in front and code 70 gets one; three-digit codes get none.
        auto r = std::to_chars(buf, buf + sizeof buf, code);
        int len = static_cast<int>(r.ptr - buf);
        for (int i = len; i < 3; ++i)
            out_.push_back(' ');
        out_.append(buf, r.ptr);
        out_.append("\r\n");
    }
    // Borrowed, not owned: the string must outlive this object.
    std::string& out_;
};

// Bounding box that starts inside out, with the minimum at plus infinity and the maximum at minus
// infinity, so the first finite point sets all four sides without a special case.
struct Extents {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    // Testing x alone is enough, because add changes both axes together.
    bool empty() const { return min_x > max_x; }
    void add(Vec2 p)
    {
        // A NaN or infinite point is left out here to keep the box finite; real() still throws
        // when the entity itself is written.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
};

// Opens a symbol table. The caller passes the number of records it is about to write, writes them
// with this handle as their owner, and closes the table with ENDTAB.
void begin_table(Tags& t, const char* name, unsigned handle, int count)
{
    t.str(0, "TABLE");
    t.str(2, name);
    t.handle(5, handle);
    t.handle(330, 0);
    t.str(100, "AcDbSymbolTable");
    t.integer(70, count);
}

// Writes the part that table records have in common, up to the subclass marker; the caller
// continues with the record's own fields. The handle code is a parameter because DIMSTYLE records
// carry theirs under 105 instead of 5.
void record_start(Tags& t, const char* type, unsigned handle, unsigned owner, const char* subclass, int handle_code = 5)
{
    t.str(0, type);
    t.handle(handle_code, handle);
    t.handle(330, owner);
    t.str(100, "AcDbSymbolTableRecord");
    t.str(100, subclass);
}

// Writes one layout object. Codes such as 70, 76 and 330 occur more than once, and their meaning
// depends on the subclass marker (code 100) before them, so fields must not be moved across the
// AcDbLayout line.
void write_layout(Tags& t, unsigned handle, unsigned owner, unsigned block_record, const char* name, bool model,
                  int tab_order)
{
    t.str(0, "LAYOUT");
    t.handle(5, handle);
    t.handle(330, owner);
    t.str(100, "AcDbPlotSettings");
    t.str(1, "");
    t.str(2, "none_device");
    t.str(4, "ISO_A3_(420.00_x_297.00_MM)");
    t.str(6, "");
    for (int code : {40, 41, 42, 43})
        t.real(code, 0.0);
    t.real(44, 420.0);
    t.real(45, 297.0);
    for (int code : {46, 47, 48, 49, 140, 141})
        t.real(code, 0.0);
    t.real(142, 1.0);
    t.real(143, 1.0);
    t.integer(70, model ? 1024 + 64 + 16 : 16);  // model type, scale lineweights, standard scale
    t.integer(72, 1);                              // millimetres
    t.integer(73, 0);
    t.integer(74, 5);                              // plot the layout
    t.str(7, "");
    t.integer(75, 16);
    t.integer(76, 0);
    t.integer(77, 2);
    t.integer(78, 300);
    t.real(147, 1.0);
    t.real(148, 0.0);
    t.real(149, 0.0);
    t.str(100, "AcDbLayout");
    t.str(1, name);
    t.integer(70, 1);
    t.integer(71, tab_order);
    t.point(10, 0.0, 0.0);
    t.point(11, 420.0, 297.0);
    t.point3(12, 0.0, 0.0, 0.0);
    // The box is deliberately inside out, its lower corner at 1e20 and its upper at -1e20, which
    // marks extents that have not been computed.
    t.point3(14, 1e20, 1e20, 1e20);
    t.point3(15, -1e20, -1e20, -1e20);
    t.real(146, 0.0);
    t.point3(13, 0.0, 0.0, 0.0);
    t.point3(16, 1.0, 0.0, 0.0);
    t.point3(17, 0.0, 1.0, 0.0);
    t.integer(76, 0);
    // Ties the layout to its block record; the record points back with code 340, and the two
    // handles must agree.
    t.handle(330, block_record);
}

// Writes an empty block definition. Start and end have handles of their own but the same owner,
// the block record. Model space content is not placed between them: it goes to the ENTITIES
// section and names the model space record as owner.
void write_block(Tags& t, unsigned begin, unsigned end, unsigned record, const char* name, bool paper)
{
    t.str(0, "BLOCK");
    t.handle(5, begin);
    t.handle(330, record);
    t.str(100, "AcDbEntity");
    // Code 67 marks paper space and is left out for model space, in the start and the end alike.
    if (paper)
        t.integer(67, 1);
    t.str(8, "0");
    t.str(100, "AcDbBlockBegin");
    t.str(2, name);
    t.integer(70, 0);
    t.point3(10, 0.0, 0.0, 0.0);
    t.str(3, name);
    t.str(1, "");
    t.str(0, "ENDBLK");
    t.handle(5, end);
    t.handle(330, record);
    t.str(100, "AcDbEntity");
    if (paper)
        t.integer(67, 1);
    t.str(8, "0");
    t.str(100, "AcDbBlockEnd");
}

// Declares an object type that is not built into the format. The flag under 281 tells entities
// from objects; the types declared here are objects.
void write_class(Tags& t, const char* dxf_name, const char* cpp_name, int flags, bool is_entity)
{
    t.str(0, "CLASS");
    t.str(1, dxf_name);
    t.str(2, cpp_name);
    t.str(3, "ObjectDBX Classes");
    t.integer(90, flags);
    t.integer(91, 0);
    t.integer(280, 0);
    t.integer(281, is_entity ? 1 : 0);
}

}  // namespace

// Replaces one unit by one, so the length stays the same and CR LF turns into two blanks.
// Surrogate halves lie outside the tested ranges, so characters beyond the basic plane survive.
QString clean_text(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // C0 controls, DEL, C1 controls and the Unicode line and paragraph separators.
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        out.append(control ? QChar(u' ') : c);
    }
    return out;
}

// Cleaning a cleaned name changes nothing, because '_' is itself allowed; callers may therefore
// pass raw or stored names. Different inputs can meet in one result: "a/b" and "a:b" both become
// "a_b" and then count as the same layer or style.
QString clean_name(const QString& name)
{
    static const QString refused = QStringLiteral("<>/\\\":;?*|=`");
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const bool control = c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
        out.append(control || refused.contains(c) ? QChar(u'_') : c);
    }
    // A symbol needs a name, so an empty one becomes a single underscore.
    return out.isEmpty() ? QStringLiteral("_") : out;
}

Document::Document() = default;

// Names are compared after cleaning and without regard to case, and the first font given for a
// name stays. The font goes through clean_text rather than clean_name, so slashes and colons in a
// path are kept.
void Document::add_text_style(const QString& name, const QString& font_file)
{
    const QString clean = clean_name(name);
    for (const Style& s : styles_)
        if (s.name.compare(clean, Qt::CaseInsensitive) == 0)
            return;
    styles_.push_back({clean, clean_text(font_file)});
}

// A known name returns before the colour is looked at, so adding it again neither changes the
// colour nor throws. This covers "0" too, which is built in and keeps colour 7. A new layer with
// colour 0 or 256 throws.
void Document::add_layer(const QString& name, int color)
{
    const QString clean = clean_name(name);
    if (has_layer(clean))
        return;
    if (color < 1 || color > 255)
        throw std::invalid_argument("layer colour out of range");
    layers_.push_back({clean, color});
}

// Layer "0" exists without being in layers_, since to_bytes writes it in any case. Other names
// match regardless of case.
bool Document::has_layer(const QString& name) const
{
    const QString clean = clean_name(name);
    if (clean == QLatin1String("0"))
        return true;
    return std::any_of(layers_.begin(), layers_.end(),
                       [&](const Layer& l) { return l.name.compare(clean, Qt::CaseInsensitive) == 0; });
}

// The add methods call this before they store anything, so a refused entity leaves the document
// unchanged.
void Document::require_layer(const QString& name) const
{
    if (!has_layer(name))
        throw std::invalid_argument("unknown layer: " + name.toStdString());
}

// The braces fill Entity by position: kind, layer, points, text, height, style. A new field in the
// struct has to be fitted into the three add methods.
void Document::add_point(const QString& layer, Vec2 at)
{
    require_layer(layer);
    entities_.push_back({Kind::Point, clean_name(layer), {at}, {}, 0.0, {}});
}

// The style is not looked up here, so it is up to the caller to have added it. Its name is cleaned
// the same way as in add_text_style, which keeps the two spellings in step.
void Document::add_text(const QString& layer, const QString& text, Vec2 at, double height, const QString& style)
{
    require_layer(layer);
    entities_.push_back({Kind::Text, clean_name(layer), {at}, clean_text(text), height, clean_name(style)});
}

void Document::add_lwpolyline(const QString& layer, const std::vector<Vec2>& points)
{
    require_layer(layer);
    entities_.push_back({Kind::LwPolyline, clean_name(layer), points, {}, 0.0, {}});
}

QByteArray Document::to_bytes() const
{
    // Every handle is fixed before anything is written, so owners can point forward.
    unsigned next = 1;
    auto take = [&next] { return next++; };
    // Numbers run from 1 in the order of these declarations, so root is 1 and the block record
    // table is 16. The order carries no meaning for the output, but each handle must be taken once
    // and used for one object.
    const unsigned root = take(), group_dict = take(), layout_dict = take(), mline_dict = take(),
                   plot_dict = take(), plot_normal = take(), mline_standard = take();
    const unsigned t_vport = take(), t_ltype = take(), t_layer = take(), t_style = take(), t_view = take(),
                   t_ucs = take(), t_appid = take(), t_dimstyle = take(), t_block_record = take();
    const unsigned br_model = take(), br_paper = take(), blk_model = take(), end_model = take(),
                   blk_paper = take(), end_paper = take(), layout_model = take(), layout_paper = take();
    const unsigned vport_active = take(), lt_byblock = take(), lt_bylayer = take(), lt_continuous = take();
    // The fixed part ends here at 29. With two layers, one style and three entities, the layers
    // get 30 and 31, Standard 32, the style 33, ACAD 34, the dimension style 35, the entities 36
    // to 38, and the seed is 39.
    const unsigned layer0 = take();
    std::vector<unsigned> layer_handles;
    for (size_t i = 0; i < layers_.size(); ++i)
        layer_handles.push_back(take());
    const unsigned style_standard = take();
    std::vector<unsigned> style_handles;
    for (size_t i = 0; i < styles_.size(); ++i)
        style_handles.push_back(take());
    const unsigned appid_acad = take(), dimstyle_standard = take();
    // Entity handles are not stored: the range is reserved here and counted through again while
    // the entities are written, so the loop there must use up exactly one per entity.
    const unsigned first_entity = next;
    next += static_cast<unsigned>(entities_.size());
    // The first unused number. Programs that edit the drawing take new handles from here, so it
    // has to lie above those in the file.
    const unsigned seed = next;

    Extents ext;
    for (const Entity& e : entities_)
        for (Vec2 p : e.points)
            ext.add(p);
    // A drawing without points still needs finite extents, since infinities would make real()
    // throw in the header.
    if (ext.empty())
        ext.min_x = ext.min_y = ext.max_x = ext.max_y = 0.0;

    std::string out;
    // A rough guess that saves reallocations; the string grows beyond it if needed.
    out.reserve(24000 + entities_.size() * 160);
    Tags t(out);

    t.str(0, "SECTION");
    t.str(2, "HEADER");
    t.header_var("$ACADVER");
    t.str(1, "AC1024");
    t.header_var("$ACADMAINTVER");
    t.integer(70, 6);
    t.header_var("$DWGCODEPAGE");
    t.str(3, "ANSI_1252");  // R2007 and later files are UTF-8 whatever this says
    t.header_var("$INSBASE");
    t.point3(10, 0.0, 0.0, 0.0);
    t.header_var("$EXTMIN");
    t.point3(10, ext.min_x, ext.min_y, 0.0);
    t.header_var("$EXTMAX");
    t.point3(10, ext.max_x, ext.max_y, 0.0);
    t.header_var("$LIMMIN");
    t.point(10, 0.0, 0.0);
    t.header_var("$LIMMAX");
    t.point(10, 420.0, 297.0);
    // The current layer, linetype, text style and dimension style name records that the tables
    // below write unconditionally, so these references also resolve in an empty document.
    t.header_var("$CLAYER");
    t.str(8, "0");
    t.header_var("$CELTYPE");
    t.str(6, "ByLayer");
    t.header_var("$TEXTSTYLE");
    t.str(7, "Standard");
    t.header_var("$DIMSTYLE");
    t.str(2, "Standard");
    t.header_var("$LUNITS");
    t.integer(70, 2);
    t.header_var("$INSUNITS");
    // The enum values are the DXF unit codes themselves, so no mapping is needed.
    t.integer(70, static_cast<int>(units_));
    t.header_var("$MEASUREMENT");
    t.integer(70, 1);
    t.header_var("$HANDSEED");
    t.handle(5, seed);
    t.str(0, "ENDSEC");

    t.str(0, "SECTION");
    t.str(2, "CLASSES");
    // Announces the three object types the OBJECTS section uses outside the basic set; a further
    // one there needs a line here.
    write_class(t, "ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault", 0, false);
    write_class(t, "ACDBPLACEHOLDER", "AcDbPlaceHolder", 0, false);
    write_class(t, "LAYOUT", "AcDbLayout", 0, false);
    t.str(0, "ENDSEC");

    t.str(0, "SECTION");
    t.str(2, "TABLES");

    begin_table(t, "VPORT", t_vport, 1);
    {
        // The active viewport looks at the drawing's extents, so the file opens on its content.
        const double w = ext.max_x - ext.min_x, h = ext.max_y - ext.min_y;
        const double aspect = 1.5;
        // The view must hold both directions, so the width is turned into the height it requires
        // and the larger one wins, plus ten percent margin. For 300 by 100 that is max(100, 200) *
        // 1.1 = 220, which shows a width of 330.
        double height = std::max(h, w / aspect) * 1.1;
        // An empty drawing or a single point has no size, and a view of height zero would show
        // nothing.
        if (!(height > 0.0))
            height = 100.0;
        record_start(t, "VPORT", vport_active, t_vport, "AcDbViewportTableRecord");
        t.str(2, "*Active");
        t.integer(70, 0);
        t.point(10, 0.0, 0.0);
        t.point(11, 1.0, 1.0);
        t.point(12, (ext.min_x + ext.max_x) / 2, (ext.min_y + ext.max_y) / 2);
        t.point(13, 0.0, 0.0);
        t.point(14, 10.0, 10.0);
        t.point(15, 10.0, 10.0);
        t.point3(16, 0.0, 0.0, 1.0);
        t.point3(17, 0.0, 0.0, 0.0);
        t.real(40, height);
        t.real(41, aspect);
        t.real(42, 50.0);
        t.real(43, 0.0);
        t.real(44, 0.0);
        t.real(50, 0.0);
        t.real(51, 0.0);
        for (auto [code, value] : {std::pair{71, 0}, {72, 100}, {73, 1}, {74, 3}, {75, 0}, {76, 0}, {77, 0}, {78, 0}})
            t.integer(code, value);
        t.integer(281, 0);
        t.integer(65, 1);
        t.real(146, 0.0);
    }
    t.str(0, "ENDTAB");

    begin_table(t, "LTYPE", t_ltype, 3);
    // Typing the first element lets the compiler deduce the list's type; the remaining braces
    // convert to it.
    for (auto [handle, name, description] : {std::tuple{lt_byblock, "ByBlock", ""}, {lt_bylayer, "ByLayer", ""},
                                             {lt_continuous, "Continuous", "Solid line"}}) {
        record_start(t, "LTYPE", handle, t_ltype, "AcDbLinetypeTableRecord");
        t.str(2, name);
        t.integer(70, 0);
        t.str(3, description);
        t.integer(72, 65);
        t.integer(73, 0);
        t.real(40, 0.0);
    }
    t.str(0, "ENDTAB");

    begin_table(t, "LAYER", t_layer, static_cast<int>(layers_.size() + 1));
    auto write_layer = [&](unsigned handle, const QString& name, int color) {
        record_start(t, "LAYER", handle, t_layer, "AcDbLayerTableRecord");
        t.str(2, name);
        t.integer(70, 0);
        t.integer(62, color);
        t.str(6, "Continuous");
        t.integer(370, -3);
        // Refers to the placeholder object called Normal, written near the end of the file.
        t.handle(390, plot_normal);
    };
    // The built-in layer is not in layers_, which explains the extra one in the table's count.
    write_layer(layer0, QStringLiteral("0"), 7);
    for (size_t i = 0; i < layers_.size(); ++i)
        write_layer(layer_handles[i], layers_[i].name, layers_[i].color);
    t.str(0, "ENDTAB");

    begin_table(t, "STYLE", t_style, static_cast<int>(styles_.size() + 1));
    auto write_style = [&](unsigned handle, const QString& name, const QString& font) {
        record_start(t, "STYLE", handle, t_style, "AcDbTextStyleTableRecord");
        t.str(2, name);
        t.integer(70, 0);
        // A height of zero leaves the style's text size open, so the height of each TEXT entity
        // applies.
        t.real(40, 0.0);
        t.real(41, 1.0);
        t.real(50, 0.0);
        t.integer(71, 0);
        t.real(42, 2.5);
        t.str(3, font);
        t.str(4, "");
    };
    write_style(style_standard, QStringLiteral("Standard"), QStringLiteral("txt"));
    for (size_t i = 0; i < styles_.size(); ++i)
        write_style(style_handles[i], styles_[i].name, styles_[i].font);
    t.str(0, "ENDTAB");

    begin_table(t, "VIEW", t_view, 0);
    t.str(0, "ENDTAB");
    begin_table(t, "UCS", t_ucs, 0);
    t.str(0, "ENDTAB");

    begin_table(t, "APPID", t_appid, 1);
    record_start(t, "APPID", appid_acad, t_appid, "AcDbRegAppTableRecord");
    t.str(2, "ACAD");
    t.integer(70, 0);
    t.str(0, "ENDTAB");

    begin_table(t, "DIMSTYLE", t_dimstyle, 1);
    // DIMSTYLE is the one table with a second subclass marker of its own before the records.
    t.str(100, "AcDbDimStyleTable");
    t.integer(71, 0);
    record_start(t, "DIMSTYLE", dimstyle_standard, t_dimstyle, "AcDbDimStyleTableRecord", 105);
    t.str(2, "Standard");
    t.integer(70, 0);
    t.real(40, 1.0);   // overall scale
    t.real(41, 2.5);   // arrow size
    t.real(140, 2.5);  // text height
    t.integer(77, 1);  // text above the line
    t.integer(78, 8);
    t.integer(271, 2);
    t.str(0, "ENDTAB");

    begin_table(t, "BLOCK_RECORD", t_block_record, 2);
    // Each block record names its layout here, and write_layout names the block record in return.
    for (auto [handle, name, layout] : {std::tuple{br_model, "*Model_Space", layout_model},
                                        {br_paper, "*Paper_Space", layout_paper}}) {
        record_start(t, "BLOCK_RECORD", handle, t_block_record, "AcDbBlockTableRecord");
        t.str(2, name);
        t.handle(340, layout);
        t.integer(70, 0);
        t.integer(280, 1);
        t.integer(281, 0);
    }
    t.str(0, "ENDTAB");
    t.str(0, "ENDSEC");

    t.str(0, "SECTION");
    t.str(2, "BLOCKS");
    write_block(t, blk_model, end_model, br_model, "*Model_Space", false);
    write_block(t, blk_paper, end_paper, br_paper, "*Paper_Space", true);
    t.str(0, "ENDSEC");

    t.str(0, "SECTION");
    t.str(2, "ENTITIES");
    unsigned handle = first_entity;
    for (const Entity& e : entities_) {
        // Writes the opening that the three entity kinds share and takes the next reserved handle.
        // It must run once per entity, or the numbering leaves the range that ends at the seed.
        auto start = [&](const char* type, const char* subclass) {
            t.str(0, type);
            t.handle(5, handle++);
            t.handle(330, br_model);
            t.str(100, "AcDbEntity");
            t.str(8, e.layer);
            t.str(100, subclass);
        };
        switch (e.kind) {
        case Kind::Point:
            start("POINT", "AcDbPoint");
            // add_point and add_text store exactly one point, so index 0 exists for these two
            // kinds.
            t.point3(10, e.points[0].x, e.points[0].y, 0.0);
            break;
        case Kind::Text:
            start("TEXT", "AcDbText");
            t.point3(10, e.points[0].x, e.points[0].y, 0.0);
            t.real(40, e.height);
            t.str(1, e.text);
            t.str(7, e.style);
            // TEXT has two subclass sections of the same name; the second marker is part of the
            // format and not a repetition to be removed.
            t.str(100, "AcDbText");
            break;
        case Kind::LwPolyline:
            start("LWPOLYLINE", "AcDbPolyline");
            // The vertex count comes before the vertices and has to equal the number of pairs that
            // follow.
            t.integer(90, static_cast<long long>(e.points.size()));
            t.integer(70, 0);
            t.real(43, 0.0);
            for (Vec2 p : e.points)
                t.point(10, p.x, p.y);
            break;
        }
    }
    t.str(0, "ENDSEC");

    t.str(0, "SECTION");
    t.str(2, "OBJECTS");
    // Writes a dictionary as pairs of entry name (3) and handle (350). The objects listed must
    // name this dictionary as their owner, as the layouts do with layout_dict.
    auto dictionary = [&](unsigned h, unsigned owner, std::initializer_list<std::pair<const char*, unsigned>> entries) {
        t.str(0, "DICTIONARY");
        t.handle(5, h);
        t.handle(330, owner);
        t.str(100, "AcDbDictionary");
        t.integer(281, 1);
        for (auto [name, child] : entries) {
            t.str(3, name);
            t.handle(350, child);
        }
    };
    // The root dictionary has to be the first object of the section, because readers find the
    // others through it. Its owner is 0.
    dictionary(root, 0,
               {{"ACAD_GROUP", group_dict}, {"ACAD_LAYOUT", layout_dict}, {"ACAD_MLINESTYLE", mline_dict},
                {"ACAD_PLOTSTYLENAME", plot_dict}});
    dictionary(group_dict, root, {});
    dictionary(layout_dict, root, {{"Model", layout_model}, {"Layout1", layout_paper}});
    dictionary(mline_dict, root, {{"Standard", mline_standard}});
    // Spelled out instead of using the lambda, because this type has another name and adds a
    // default entry after the list. Both handles lead to the same placeholder.
    t.str(0, "ACDBDICTIONARYWDFLT");
    t.handle(5, plot_dict);
    t.handle(330, root);
    t.str(100, "AcDbDictionary");
    t.integer(281, 1);
    t.str(3, "Normal");
    t.handle(350, plot_normal);
    t.str(100, "AcDbDictionaryWithDefault");
    t.handle(340, plot_normal);
    t.str(0, "ACDBPLACEHOLDER");
    t.handle(5, plot_normal);
    t.handle(330, plot_dict);
    write_layout(t, layout_model, layout_dict, br_model, "Model", true, 0);
    write_layout(t, layout_paper, layout_dict, br_paper, "Layout1", false, 1);
    t.str(0, "MLINESTYLE");
    t.handle(5, mline_standard);
    t.handle(330, mline_dict);
    t.str(100, "AcDbMlineStyle");
    t.str(2, "Standard");
    t.integer(70, 0);
    t.str(3, "");
    t.integer(62, 256);
    t.real(51, 90.0);
    t.real(52, 90.0);
    // The number of line elements, matching the two offsets of the loop below.
    t.integer(71, 2);
    for (double offset : {0.5, -0.5}) {
        t.real(49, offset);
        t.integer(62, 256);
        t.str(6, "BYLAYER");
    }
    t.str(0, "ENDSEC");
    t.str(0, "EOF");
    // Copies the text, since the string ends with this function.
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Formatting comes first, so a value that cannot be written throws before any file is touched.
// Committing is tried only after a full write; otherwise QSaveFile drops its temporary file when
// it goes out of scope and the old file remains.
void Document::save(const QString& path) const
{
    const QByteArray bytes = to_bytes();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(write_failure_text(WriteStage::Create, path, file.errorString()).toStdString());
    if (!write_fully(file, bytes.constData(), bytes.size()) || !commit_fully(file))
        throw std::runtime_error(write_failure_text(WriteStage::Write, path, file.errorString()).toStdString());
}

}  // namespace dxf
