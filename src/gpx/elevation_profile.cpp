#include "gpx/elevation_profile.h"

#include <QChart>
#include <QChartView>
#include <QAreaSeries>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsLayout>
#include <QMainWindow>
#include <QLineSeries>
#include <QSplitter>
#include <QValueAxis>
#include <QVBoxLayout>

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/map_app.h"
#include "gpx/gpx_import.h"
#include "map/map_view.h"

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

void track_profile(const std::vector<TrackLine>& lines, std::vector<double>& distances, std::vector<double>& elevations)
{
    distances.clear();
    elevations.clear();
    double metres = 0;
    const LatLon* previous = nullptr;
    for (const TrackLine& line : lines)
        for (size_t i = 0; i < line.points.size(); ++i) {
            if (previous)
                metres += geodesic_distance(*previous, line.points[i]);
            previous = &line.points[i];
            distances.push_back(metres / 1000);
            elevations.push_back(i < line.elevations.size() ? line.elevations[i] : 0.0);
        }
}

QString profile_summary(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    const size_t n = std::min(distances.size(), elevations.size());
    if (n == 0)
        return {};
    double up = 0, down = 0, low = elevations[0], high = elevations[0];
    for (size_t i = 1; i < n; ++i) {
        const double step = elevations[i] - elevations[i - 1];
        (step > 0 ? up : down) += std::abs(step);
        low = std::min(low, elevations[i]);
        high = std::max(high, elevations[i]);
    }
    return QStringLiteral("거리 %1 km  오르막 %2 m  내리막 %3 m  최저 %4 m  최고 %5 m")
        .arg(distances[n - 1] - distances[0], 0, 'f', 2)
        .arg(std::lround(up))
        .arg(std::lround(down))
        .arg(std::lround(low))
        .arg(std::lround(high));
}

namespace {

// The chart of the pane: reports the distance under the pointer, and keeps the summary in
// its top-right corner.
class ProfileView : public QChartView {
public:
    ProfileView(QChart* chart, QWidget* parent, std::function<void(double)> on_hover)
        : QChartView(chart, parent), on_hover_(std::move(on_hover))
    {
        setMouseTracking(true);
        viewport()->setMouseTracking(true);
        summary_ = new QLabel(this);
        summary_->setObjectName(QStringLiteral("profile_summary"));
        summary_->setStyleSheet(QStringLiteral("QLabel{background:rgba(255,255,255,200);color:#333;padding:1px 4px;}"));
        summary_->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(chart, &QChart::plotAreaChanged, summary_, [this] { place_summary(); });
    }
    void set_summary(const QString& text)
    {
        summary_->setText(text);
        summary_->setVisible(!text.isEmpty());
        place_summary();
    }

protected:
    void mouseMoveEvent(QMouseEvent* e) override
    {
        QChartView::mouseMoveEvent(e);
        const QPointF scene = mapToScene(e->position().toPoint());
        const QPointF in_chart = chart()->mapFromScene(scene);
        if (chart()->series().isEmpty() || !chart()->plotArea().contains(in_chart)) {
            on_hover_(std::numeric_limits<double>::quiet_NaN());
            return;
        }
        on_hover_(chart()->mapToValue(in_chart, chart()->series().constLast()).x());
    }
    bool viewportEvent(QEvent* e) override
    {
        if (e->type() == QEvent::Leave)
            on_hover_(std::numeric_limits<double>::quiet_NaN());
        return QChartView::viewportEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QChartView::resizeEvent(e);
        place_summary();
    }

private:
    // Top right beside the title; where the pane is too narrow for both, inside the plot
    // area's top right corner.
    void place_summary()
    {
        summary_->adjustSize();
        const int title_right =
            width() / 2 + QFontMetrics(chart()->titleFont()).horizontalAdvance(chart()->title()) / 2;
        int x = width() - summary_->width() - 6, y = 4;
        if (x < title_right + 8) {
            const QPointF corner = mapFromScene(chart()->mapToScene(chart()->plotArea().topRight()));
            x = int(corner.x()) - summary_->width() - 2;
            y = int(corner.y()) + 2;
        }
        summary_->move(std::max(0, x), y);
    }
    std::function<void(double)> on_hover_;
    QLabel* summary_ = nullptr;
};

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
    // A flat profile at 0 m (a file without elevations) gets a range of its own, so the axis
    // has room for readable labels.
    if (!(y_high > y_low))
        y_high = y_low + 10;
    if (points.empty())
        x_high = x_low + 1;
    QValueAxis* y_axis = make_axis(QStringLiteral("고도 (m)"), y_low, y_high);
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x_axis);
        s->attachAxis(y_axis);
    }

    auto* view = new ProfileView(chart, graph_frame, [this](double km) {
        guarded("profile hover", [this, km] { show_profile_point(km); });
    });
    view->set_summary(profile_summary(distances, elevations));
    profile_distances_ = distances;
    map_widget->set_highlight(std::nullopt);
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

void MapApp::schedule_profile_refresh()
{
    if (!profile_refresh_) {
        profile_refresh_ = new QTimer(this);
        profile_refresh_->setSingleShot(true);
        connect(profile_refresh_, &QTimer::timeout, this, [this] {
            guarded("profile", [this] {
                std::vector<double> distances, elevations;
                track_profile(current_paths, distances, elevations);
                plot_elevation(distances, elevations);
            });
        });
    }
    // Soon after the edit, so that the map shows the edit first; a burst of edits replots once.
    profile_refresh_->start(50);
}

void MapApp::show_profile_point(double km)
{
    std::optional<LatLon> at;
    if (!std::isnan(km) && !profile_distances_.empty()) {
        // The profile covers the last track lines whose vertices add up to its length: all of
        // them after an edit, those of the file just opened after an import.
        const auto it = std::lower_bound(profile_distances_.begin(), profile_distances_.end(), km);
        size_t i = size_t(std::distance(profile_distances_.begin(), it));
        if (i == profile_distances_.size() || (i > 0 && km - profile_distances_[i - 1] < *it - km))
            i = i == 0 ? 0 : i - 1;
        size_t covered = 0;
        size_t first = current_paths.size();
        while (first > 0 && covered < profile_distances_.size())
            covered += current_paths[--first].points.size();
        if (covered == profile_distances_.size()) {
            for (size_t line = first; line < current_paths.size(); ++line) {
                const size_t n = current_paths[line].points.size();
                if (i < n) {
                    at = current_paths[line].points[i];
                    break;
                }
                i -= n;
            }
        }
    }
    map_widget->set_highlight(at);
}
