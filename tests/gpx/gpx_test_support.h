#pragma once

#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFrame>
#include <QLineSeries>

#include "app/map_app.h"
#include "gpx/profile_fill.h"

inline QString fixture(const QString& name)
{
    return QDir(qEnvironmentVariable("QUORVIK_FIXTURES", QStringLiteral("tests/fixtures"))).filePath(QStringLiteral("gpx/") + name);
}

// Real-world GPX files (from the gpxpy project's tests, licence beside them).
inline QString sample_gpx(const QString& name)
{
    return fixture(QStringLiteral("samples/") + name);
}

// The charts in the profile pane's frame.
inline QList<QChartView*> charts_of(QWidget* graph_frame)
{
    return graph_frame->findChildren<QChartView*>();
}

inline QList<QChartView*> charts_of(MapApp* app)
{
    return charts_of(app->graph_frame);
}

// The chart in the pane, when there is exactly one.
inline QChart* the_chart(QWidget* graph_frame)
{
    const auto views = charts_of(graph_frame);
    return views.size() == 1 ? views[0]->chart() : nullptr;
}

// The profile line of the chart in the pane (its one series, drawn over the fill).
inline QLineSeries* profile_line(QWidget* graph_frame)
{
    if (QChart* chart = the_chart(graph_frame))
        for (QAbstractSeries* s : chart->series())
            if (auto* line = qobject_cast<QLineSeries*>(s))
                return line;
    return nullptr;
}

// The fill under the profile line of the chart in the pane.
inline ProfileFill* profile_fill(QWidget* graph_frame)
{
    if (QChart* chart = the_chart(graph_frame))
        for (QGraphicsItem* item : chart->childItems())
            if (auto* fill = dynamic_cast<ProfileFill*>(item))
                return fill;
    return nullptr;
}

inline QLineSeries* profile_line(MapApp* app)
{
    return profile_line(app->graph_frame);
}

#include <ostream>

// Readable failures: gtest prints a QString as text, not as code units.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
