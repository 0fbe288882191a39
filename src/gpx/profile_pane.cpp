#include "gpx/profile_pane.h"

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpx/elevation_profile.h"
#include "gpx/profile_fill.h"
#include "map/map_view.h"
#include "tracks/track_history.h"

namespace profile_detail {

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

}  // namespace profile_detail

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

// The range of an axis: the automatic one around [low, high], widened where empty.
void set_axis_range(QValueAxis* axis, double low, double high)
{
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    // The nice numbers as a new axis finds them (they also set the tick count they start
    // from), worked out on an axis of no chart: the chart's axis changes, and lays the chart
    // out again, only where they differ from what it shows.
    QValueAxis nice;
    nice.setRange(low, high);
    nice.applyNiceNumbers();
    if (axis->tickCount() != nice.tickCount())
        axis->setTickCount(nice.tickCount());
    axis->setRange(nice.min(), nice.max());
}

QValueAxis* make_axis(const QString& title)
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
    return axis;
}

}  // namespace

ProfilePane::ProfilePane(AppServices& services, std::vector<TrackLine>& lines) : services_(services), lines_(lines)
{
    worker_ = std::make_unique<ProfileWorker>([this](ProfilePlot plot) {
        QMetaObject::invokeMethod(
            this,
            [this, plot = std::move(plot)]() mutable {
                MapView::guarded("profile", [&] { replot(std::move(plot)); });
            },
            Qt::QueuedConnection);
    });
}

ProfilePane::~ProfilePane()
{
    worker_.reset();  // joined before the pane it delivers to goes
}

void ProfilePane::create_frame(QSplitter* paned)
{
    paned_ = paned;
    // The pane exists from the start but joins the split pane only when shown.
    graph_frame = new QFrame(services_.owner);
    graph_frame->setObjectName(QStringLiteral("graph_frame"));
    graph_frame->setStyleSheet(QStringLiteral("QFrame#graph_frame{background:white;}"));
    graph_frame->hide();
    graph_visible = false;
}

void ProfilePane::plot_elevation(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    draw_chart(distances, elevations);
    // The lines may have changed wholesale (a file opened): what the worker kept of the
    // lines before goes. The first edit after measures the lines on the worker thread.
    worker_->forget();
}

void ProfilePane::request()
{
    worker_->request(++generation_, snapshot_as_noted(lines_), chart_columns());
}

int ProfilePane::chart_columns() const
{
    // As many slices as the plot area has pixels across, where it is known.
    if (view_ && view_->isVisible()) {
        const double width = view_->chart()->plotArea().width() * view_->devicePixelRatioF();
        if (width >= 100)
            return std::min(kProfileColumns, int(std::ceil(width)));
    }
    return kProfileColumns;
}

void ProfilePane::forget_lines()
{
    ++generation_;  // a plot under way is of lines no longer there
    if (profile_refresh_)
        profile_refresh_->stop();
    worker_->forget();
}

void ProfilePane::draw_chart(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    ++generation_;  // a replot still under way would take this plot's place
    make_chart();
    set_chart_data(reduce_profile(distances, elevations, kProfileColumns), kProfileColumns,
                   profile_summary(distances, elevations));
    profile_distances_ = distances;
}

void ProfilePane::make_chart()
{
    for (QWidget* child : graph_frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    if (!graph_frame->layout()) {
        auto* layout = new QVBoxLayout(graph_frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    auto* chart = new QChart;
    chart->setBackgroundBrush(QColor(QStringLiteral("#ffffff")));
    chart->setBackgroundRoundness(0);
    chart->legend()->hide();
    chart->setTitle(QStringLiteral("GPX 거리 대 고도 표고도"));
    chart->setTitleFont(chart_font(10));
    const int pad = qRound(0.3 * 10 * kPixelsPerPoint);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setMargins(QMargins(pad, pad, pad, pad));

    line_ = new QLineSeries;
    // The chart strokes the line a segment at a time, so the caps make the joins: square
    // ones close them as round ones would, at a fraction of the cost.
    line_->setPen(QPen(kLineColour, 1.5 * kPixelsPerPoint, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));

    chart->addSeries(line_);

    x_axis_ = make_axis(QStringLiteral("거리 (km)"));
    y_axis_ = make_axis(QStringLiteral("고도 (m)"));
    chart->addAxis(x_axis_, Qt::AlignBottom);
    chart->addAxis(y_axis_, Qt::AlignLeft);
    line_->attachAxis(x_axis_);
    line_->attachAxis(y_axis_);
    // The fill runs down to elevation 0, so 0 is always inside the vertical range. It lies
    // over the grid (the chart stacks it at 2) and the axes (3) and under the line, as a
    // series drawn before it would (4).
    fill_ = new ProfileFill(chart);
    QColor fill = kLineColour;
    fill.setAlphaF(0.3);
    fill_->set_brush(fill);
    fill_->setZValue(3.5);
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [fill = fill_] { fill->plot_area_changed(); });

    view_ = new profile_detail::ProfileView(chart, graph_frame, [this](double km) {
        MapView::guarded("profile hover", [this, km] { show_profile_point(km); });
    });
    view_->setObjectName(QStringLiteral("elevation_chart"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setBackgroundBrush(Qt::white);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view_->setMinimumSize(1, 1);
    view_->resize(800, 150);
    graph_frame->layout()->addWidget(view_);
    view_->show();
}

void ProfilePane::set_chart_data(const std::vector<QPointF>& points, int columns, const QString& summary)
{
    double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF& p = points[i];
        x_low = i == 0 ? p.x() : std::min(x_low, p.x());
        x_high = i == 0 ? p.x() : std::max(x_high, p.x());
        y_low = std::min(y_low, p.y());
        y_high = std::max(y_high, p.y());
    }
    // A flat profile at 0 m (a file without elevations) gets a range of its own, so the axis
    // has room for readable labels.
    if (!(y_high > y_low))
        y_high = y_low + 10;
    if (points.empty())
        x_high = x_low + 1;
    // The axes first (a new range lays the series out again, so their new points are laid
    // out once); set_axis_range leaves an axis whose nice numbers stay as they are.
    set_axis_range(x_axis_, x_low, x_high);
    set_axis_range(y_axis_, y_low, y_high);

    fill_->set_outline(fill_outline(points, columns));
    line_->replace(QList<QPointF>(points.begin(), points.end()));
    view_->set_summary(summary);
    services_.map->set_highlight(std::nullopt);
}

void ProfilePane::replot(ProfilePlot plot)
{
    if (plot.generation != generation_)
        return;  // a later request, or a plot from elsewhere, takes its place
    if (!view_)  // none yet, or gone with its frame
        make_chart();
    set_chart_data(plot.points, plot.columns, plot.summary);
    std::swap(profile_distances_, plot.distances);
    worker_->recycle(std::move(plot.distances));
    last_worker_ms_ = plot.cpu_ms;
    ++replots_;
}

void ProfilePane::toggle_graph()
{
    if (graph_visible) {
        // Taking the pane out of the split pane keeps it, and its chart, for the next show.
        graph_frame->hide();
        graph_frame->setParent(services_.owner);
        graph_visible = false;
        return;
    }
    paned_->addWidget(graph_frame);
    paned_->setStretchFactor(paned_->indexOf(graph_frame), 0);
    graph_frame->setMinimumHeight(50);
    graph_frame->show();
    const int total = paned_->height() - paned_->handleWidth();
    const int pane = 150;
    if (total > pane + 50)
        paned_->setSizes({total - pane, pane});
    graph_visible = true;
}

void ProfilePane::clear()
{
    if (graph_visible)
        toggle_graph();
    forget_lines();
}

void ProfilePane::schedule_refresh()
{
    if (!profile_refresh_) {
        profile_refresh_ = new QTimer(this);
        profile_refresh_->setSingleShot(true);
        connect(profile_refresh_, &QTimer::timeout, this, [this] {
            MapView::guarded("profile", [this] { request(); });
        });
    }
    // Soon after the edit, so that the map shows the edit first; a burst of edits replots once.
    profile_refresh_->start(50);
}

void ProfilePane::show_profile_point(double km)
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
        size_t first = lines_.size();
        while (first > 0 && covered < profile_distances_.size())
            covered += lines_[--first].points.size();
        if (covered == profile_distances_.size()) {
            for (size_t line = first; line < lines_.size(); ++line) {
                const size_t n = lines_[line].points.size();
                if (i < n) {
                    at = lines_[line].points[i];
                    break;
                }
                i -= n;
            }
        }
    }
    services_.map->set_highlight(at);
}
