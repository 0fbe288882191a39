/*
 * Chooses a file's reader from its name alone, without opening it. The format table and the
 * compiled patterns are both built on first use and share one order, so a pattern's index also
 * finds its format.
 */
#include "gpx/track_formats.h"

#include <QRegularExpression>

#include "gpx/gpx_reader.h"

const std::vector<TrackFileFormat>& track_file_formats()
{
    static const std::vector<TrackFileFormat> formats = {
        {QStringLiteral("GPX 파일"), QStringLiteral("*.gpx"), &gpx::read},
    };
    return formats;
}

// Asked on every move of a drag over the window: the patterns are compiled once.
static const TrackFileFormat* claimed_by(const QString& path)
{
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> out;
        for (const TrackFileFormat& format : track_file_formats())
            out.emplace_back(QRegularExpression::wildcardToRegularExpression(format.pattern),
                             QRegularExpression::CaseInsensitiveOption);
        return out;
    }();
    // Only the last path component is matched, whole and in any case: "/a/b/ride.GPX" is claimed,
    // "ride.gpx.bak" is not.
    const QString name = path.section(QLatin1Char('/'), -1);
    for (size_t i = 0; i < patterns.size(); ++i)
        if (patterns[i].match(name).hasMatch())
            return &track_file_formats()[i];
    return nullptr;
}

const TrackFileFormat& track_file_format_for(const QString& path)
{
    const TrackFileFormat* format = claimed_by(path);
    // The fallback needs at least one entry in the table.
    return format ? *format : track_file_formats().front();
}

bool is_track_file(const QString& path)
{
    return claimed_by(path) != nullptr;
}
