#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A small writer of two-dimensional DXF R2010 (AC1024) drawings: the complete document that
// CAD programs expect (header, classes, the nine symbol tables, model and paper space blocks,
// entities and the objects with the root dictionary and the two layouts), with layers, text
// styles and the entities POINT, TEXT and LWPOLYLINE in model space. Text is UTF-8.
namespace dxf {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

// Insertion units of the header ($INSUNITS).
enum class Units { Unitless = 0, Metres = 6 };

class Document {
public:
    Document();

    void set_units(Units units) { units_ = units; }
    void add_text_style(const QString& name, const QString& font_file);
    // Adds a layer (AutoCAD colour index 1..255); adding a name twice keeps the first.
    void add_layer(const QString& name, int color);
    bool has_layer(const QString& name) const;

    // The layer and style must have been added (or be "0" / "Standard").
    void add_point(const QString& layer, Vec2 at);
    void add_text(const QString& layer, const QString& text, Vec2 at, double height, const QString& style);
    void add_lwpolyline(const QString& layer, const std::vector<Vec2>& points);

    size_t entity_count() const { return entities_.size(); }

    // The whole file. Throws std::runtime_error for a coordinate or size that is not finite.
    QByteArray to_bytes() const;
    // Writes the file through a temporary file, so a failure leaves any old file as it was.
    // Throws std::runtime_error with a message for the user.
    void save(const QString& path) const;

private:
    struct Layer {
        QString name;
        int color;
    };
    struct Style {
        QString name;
        QString font;
    };
    enum class Kind { Point, Text, LwPolyline };
    struct Entity {
        Kind kind;
        QString layer;
        std::vector<Vec2> points;
        QString text;
        double height = 0.0;
        QString style;
    };
    void require_layer(const QString& name) const;

    Units units_ = Units::Unitless;
    std::vector<Layer> layers_;
    std::vector<Style> styles_;
    std::vector<Entity> entities_;
};

// A text value made safe for one DXF line: line breaks, tabs and other control characters
// become blanks, so a name can never end a value early and break the file.
QString clean_text(const QString& text);

// A symbol name (layer, style) made valid: control characters and the characters CAD programs
// refuse in names (< > / \ " : ; ? * | = `) become '_'.
QString clean_name(const QString& name);

}  // namespace dxf
