#include "gpx/elevation_profile.h"

#include <QChart>
#include <QChartView>
#include <QAreaSeries>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsLayout>
#include <QMainWindow>
#include <QLineSeries>
#include <QSplitter>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "app/map_app.h"

std::vector<QPointF> reduce_profile(const std::vector<double>& distances, const std::vector<double>& elevations,
                                    int columns)
{
    const size_t n = std::min(distances.size(), elevations.size());
    std::vector<QPointF> out;
    if (columns < 1 || n <= size_t(columns) * 4) {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
            out.emplace_back(distances[i], elevations[i]);
        return out;
    }
    out.reserve(size_t(columns) * 4);
    const double x0 = distances.front();
    const double span = distances[n - 1] - x0;
    const double scale = span > 0 ? columns / span : 0;
    size_t i = 0;
    while (i < n) {
        // Distances never decrease, so a slice is one run of points.
        const int column = std::min(columns - 1, int((distances[i] - x0) * scale));
        size_t first = i, low = i, high = i, last = i;
        for (++i; i < n && std::min(columns - 1, int((distances[i] - x0) * scale)) == column; ++i) {
            if (elevations[i] < elevations[low])
                low = i;
            if (elevations[i] > elevations[high])
                high = i;
            last = i;
        }
        std::array<size_t, 4> keep{first, low, high, last};
        std::sort(keep.begin(), keep.end());
        for (size_t k = 0; k < keep.size(); ++k)
            if (k == 0 || keep[k] != keep[k - 1])
                out.emplace_back(distances[keep[k]], elevations[keep[k]]);
    }
    return out;
}

namespace {

const QColor kLineColour(0xE7, 0x4C, 0x3C);
// The figure is drawn as at 100 dots per inch; a point is 1/72 inch.
constexpr double kPixelsPerPoint = 100.0 / 72.0;

// The chart's font: Malgun Gothic where Windows has it, the default font elsewhere.
QFont chart_font(double points)
{
    static const QString family = [] {
        const QString path = QStringLiteral("C:/Windows/Fonts/malgun.ttf");
        if (QFile::exists(path)) {
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            if (!families.isEmpty())
                return families.first();
        }
        return QString();
    }();
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPointSizeF(points);
    return font;
}

QValueAxis* make_axis(const QString& title, double low, double high)
{
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setTitleFont(chart_font(9));
    // The grid of a plain plot: thin, grey, dashed, at 0.6 opacity.
    QColor grid(0xB0, 0xB0, 0xB0);
    grid.setAlphaF(0.6);
    QPen pen(grid, 0.8 * kPixelsPerPoint, Qt::DashLine);
    axis->setGridLineVisible(true);
    axis->setGridLinePen(pen);
    axis->setMinorGridLineVisible(false);
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    axis->setRange(low, high);
    axis->applyNiceNumbers();
    return axis;
}

}  // namespace

void MapApp::plot_elevation(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    for (QWidget* child : graph_frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    if (!graph_frame->layout()) {
        auto* layout = new QVBoxLayout(graph_frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    const std::vector<QPointF> points = reduce_profile(distances, elevations, kProfileColumns);
    const QList<QPointF> list(points.begin(), points.end());

    auto* chart = new QChart;
    chart->setBackgroundBrush(QColor(QStringLiteral("#ffffff")));
    chart->setBackgroundRoundness(0);
    chart->legend()->hide();
    chart->setTitle(QStringLiteral("GPX 거리 대 고도 표고도"));
    chart->setTitleFont(chart_font(10));
    const int pad = qRound(0.3 * 10 * kPixelsPerPoint);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(pad, pad, pad, pad));

    // The fill runs down to elevation 0, so 0 is always inside the vertical range.
    auto* upper = new QLineSeries;
    upper->replace(list);
    auto* lower = new QLineSeries;
    if (!list.isEmpty()) {
        lower->append(list.front().x(), 0);
        lower->append(list.back().x(), 0);
    }
    auto* area = new QAreaSeries(upper, lower);
    QColor fill = kLineColour;
    fill.setAlphaF(0.3);
    area->setBrush(fill);
    area->setPen(Qt::NoPen);

    auto* line = new QLineSeries;
    line->replace(list);
    line->setPen(QPen(kLineColour, 1.5 * kPixelsPerPoint, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    chart->addSeries(area);
    chart->addSeries(line);

    double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF& p = points[i];
        x_low = i == 0 ? p.x() : std::min(x_low, p.x());
        x_high = i == 0 ? p.x() : std::max(x_high, p.x());
        y_low = std::min(y_low, p.y());
        y_high = std::max(y_high, p.y());
    }
    QValueAxis* x_axis = make_axis(QStringLiteral("거리 (km)"), x_low, x_high);
    QValueAxis* y_axis = make_axis(QStringLiteral("고도 (m)"), y_low, y_high);
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x_axis);
        s->attachAxis(y_axis);
    }

    auto* view = new QChartView(chart, graph_frame);
    view->setObjectName(QStringLiteral("elevation_chart"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(Qt::white);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->setMinimumSize(1, 1);
    view->resize(800, 150);
    graph_frame->layout()->addWidget(view);
    view->show();
}

void MapApp::toggle_graph()
{
    if (graph_visible) {
        // Taking the pane out of the split pane keeps it, and its chart, for the next show.
        graph_frame->hide();
        graph_frame->setParent(root);
        graph_visible = false;
        return;
    }
    main_paned->addWidget(graph_frame);
    main_paned->setStretchFactor(main_paned->indexOf(graph_frame), 0);
    graph_frame->setMinimumHeight(50);
    graph_frame->show();
    const int total = main_paned->height() - main_paned->handleWidth();
    const int pane = 150;
    if (total > pane + 50)
        main_paned->setSizes({total - pane, pane});
    graph_visible = true;
}
