/*
 * Turns DXF drawings into one map file in three timed stages. `convert()` checks its options and
 * has `read_dxf()` gather the inputs into a single Drawing; `transform()` rewrites its coordinates
 * in place as longitude and latitude and drops features that could not be placed.
 * `write_feature_file()` then puts it into a temporary text file, from which `run_writer()` has a
 * Java program build the map. The order is fixed, since each stage works on what the one before
 * left. Failures found here are thrown as Error, cancelling as Cancelled, and the output path is
 * touched only by the final rename.
 */
#include "tessel/converter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "export/dxf_transform.h"
#include "offline/map_server_config.h"
#include "tessel/dxf_source.h"

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tessel {

// Only the last suffix is replaced: "/work/site.v2.dxf" gives "/work/site.v2.map".
QString default_output(const QString& first_input)
{
    const QFileInfo info(first_input);
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".map"));
}

// Takes the first word, so a list entry such as "EPSG:5186 Central" gives "EPSG:5186". Blank text
// gives an empty string, which `convert()` rejects.
QString crs_code(const QString& choice)
{
    const QStringList words = choice.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

// Removes a feature as a whole when any of its points has a NaN longitude, and returns how many
// went. Rings and coordinates stay where they are, because the kept features refer to them by
// index.
std::size_t drop_unplaced(Drawing& d)
{
    std::vector<Feature> kept;
    kept.reserve(d.features.size());
    for (const Feature& f : d.features) {
        bool placed = true;
        for (std::uint32_t r = f.first_ring; placed && r < f.first_ring + f.ring_count; ++r) {
            const Ring& ring = d.rings[r];
            for (std::uint32_t i = ring.first; i < ring.first + ring.count; ++i) {
                if (std::isnan(d.coords[2 * i])) {
                    placed = false;
                    break;
                }
            }
        }
        if (placed)
            kept.push_back(f);
    }
    const std::size_t dropped = d.features.size() - kept.size();
    d.features.swap(kept);
    return dropped;
}

namespace {

// Collects text in memory and passes it to the file in pieces of about 1 MiB. Nothing is flushed
// on destruction, so the user must call `flush()` last or lose what is still held; the QFile must
// outlive this object.
class Buffered {
public:
    explicit Buffered(QFile& file) : file_(file) { buffer_.reserve(1 << 21); }
    void put(std::string_view s) { buffer_.append(s); flush_if_full(); }
    // Neither this nor `number()` checks the size, so a long ring simply grows the buffer until
    // the next string `put()` or the check after each feature.
    void put(char c) { buffer_.push_back(c); }
    void number(double v)
    {
        // Ample for degrees: "-180.0000000" takes 12 characters.
        char text[32];
        // 1e-7 degrees is about 1 cm, finer than the map file keeps.
        auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 7);
        buffer_.append(text, end);
    }
    void flush_if_full()
    {
        if (buffer_.size() > (1 << 20))
            flush();
    }
    void flush()
    {
        // A short write counts as a failure too, as when the disk fills up midway.
        if (!buffer_.empty() && file_.write(buffer_.data(), qint64(buffer_.size())) != qint64(buffer_.size()))
            throw Error(QStringLiteral("임시 파일을 쓸 수 없습니다 (디스크 공간을 확인하세요):\n%1")
                            .arg(file_.errorString())
                            .toStdString());
        buffer_.clear();
    }

private:
    QFile& file_;
    std::string buffer_;
};

void put_ring(Buffered& out, const Drawing& d, const Ring& ring)
{
    for (std::uint32_t i = ring.first; i < ring.first + ring.count; ++i) {
        if (i != ring.first)
            out.put(' ');
        // Coordinates are stored longitude first but written latitude first: the pair (127.5,
        // 37.25) becomes "37.2500000 127.5000000".
        out.number(d.coords[2 * i + 1]);
        out.put(' ');
        out.number(d.coords[2 * i]);
    }
}

}  // namespace

void write_feature_file(const Drawing& d, const QString& path)
{
    // The box starts inside out, so the first point sets all four sides. It needs at least one
    // feature; `transform()` has already thrown for a drawing left with none.
    double min_lat = 90, max_lat = -90, min_lon = 180, max_lon = -180;
    for (const Feature& f : d.features) {
        for (std::uint32_t r = f.first_ring; r < f.first_ring + f.ring_count; ++r) {
            const Ring& ring = d.rings[r];
            for (std::uint32_t i = ring.first; i < ring.first + ring.count; ++i) {
                min_lon = std::min(min_lon, d.coords[2 * i]);
                max_lon = std::max(max_lon, d.coords[2 * i]);
                min_lat = std::min(min_lat, d.coords[2 * i + 1]);
                max_lat = std::max(max_lat, d.coords[2 * i + 1]);
            }
        }
    }
    // A margin keeps features on the edge inside the map's box, and a lone point gets an area.
    constexpr double margin = 0.0005;
    // A lone point at latitude 37.5, longitude 127 gets the box 37.4995 to 37.5005 by 126.9995 to
    // 127.0005. The limits keep the margin from pushing the box past 85 degrees of latitude or 180
    // of longitude.
    min_lat = std::max(-85.0, min_lat - margin);
    max_lat = std::min(85.0, max_lat + margin);
    min_lon = std::max(-180.0, min_lon - margin);
    max_lon = std::min(180.0, max_lon + margin);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("임시 파일을 만들 수 없습니다: %1").arg(file.errorString()).toStdString());
    Buffered out(file);
    // The format is three header lines, then one line per feature: a kind letter, the rings
    // separated by "|", and key=value tags, all divided by tabs. COUNT must equal the number of
    // feature lines, so the loop below may not skip any.
    out.put("TESSEL-FEATURES 1\nBBOX ");
    out.number(min_lat);
    out.put(' ');
    out.number(min_lon);
    out.put(' ');
    out.number(max_lat);
    out.put(' ');
    out.number(max_lon);
    out.put("\nCOUNT ");
    out.put(std::to_string(d.features.size()));
    out.put('\n');
    const auto& colours = colour_classes();
    for (const Feature& f : d.features) {
        switch (f.kind) {
        case FeatureKind::point:
        case FeatureKind::text:
            out.put("N\t");
            break;
        case FeatureKind::line:
            out.put("L\t");
            break;
        case FeatureKind::closed_line:
            out.put("C\t");
            break;
        case FeatureKind::area:
            out.put("A\t");
            break;
        }
        for (std::uint32_t r = f.first_ring; r < f.first_ring + f.ring_count; ++r) {
            if (r != f.first_ring)
                out.put('|');
            put_ring(out, d, d.rings[r]);
        }
        switch (f.kind) {
        case FeatureKind::point:
            out.put("\ttessel=point");
            break;
        case FeatureKind::text:
            out.put("\ttessel=text\tname=");
            out.put(d.texts[f.text]);
            break;
        case FeatureKind::line:
            out.put("\ttessel=line\tlayer=5");
            break;
        case FeatureKind::closed_line:
            out.put("\ttessel=line\ttessel_closed=yes\tlayer=5");
            break;
        case FeatureKind::area:
            // Below the lines, above everything of a base map.
            out.put("\ttessel=area\tarea=yes\tlayer=4");
            break;
        }
        out.put("\ttessel_color=");
        out.put(colours[f.colour]);
        const std::string& layer = d.layers[f.layer];
        if (!layer.empty()) {
            out.put("\ttessel_layer=");
            // A tab inside the layer name would start a new field, so it becomes a space.
            for (char c : layer)
                out.put(c == '\t' ? ' ' : c);
        }
        out.put('\n');
        out.flush_if_full();
    }
    // Two flushes in this order: the first moves the buffer into QFile, the second moves QFile's
    // own buffer to the system. The Java process opens the file by name, so a write error has to
    // show up before it starts.
    out.flush();
    if (!file.flush())
        throw Error(QStringLiteral("임시 파일을 쓸 수 없습니다 (디스크 공간을 확인하세요):\n%1")
                        .arg(file.errorString())
                        .toStdString());
}

namespace {

double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// An unset callback means the work can't be cancelled. `run_writer()` tests the callback itself,
// because it must stop its child process before throwing.
void check_cancel(const Progress& p)
{
    if (p.cancelled && p.cancelled())
        throw Cancelled();
}

void transform(Drawing& d, const QString& code, const Progress& progress)
{
    std::unique_ptr<GeoTransform> geo;
    try {
        geo = std::make_unique<GeoTransform>(code);
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("알 수 없는 좌표계입니다: %1\n%2").arg(code, QString::fromUtf8(e.what())).toStdString());
    }
    const std::size_t n = d.point_count();
    // Works in blocks so that cancelling and progress get a turn in between: 150000 points go as
    // 65536, 65536 and 18928. Offsets into `coords` are doubled because each point takes two
    // numbers.
    constexpr std::size_t chunk = 1 << 16;
    for (std::size_t first = 0; first < n; first += chunk) {
        geo->inverse(d.coords.data() + 2 * first, std::min(chunk, n - first));
        check_cancel(progress);
        if (progress.fraction)
            progress.fraction(double(first) / double(n));
    }
    // The count is taken first, as dropping shrinks the list and the message needs the earlier
    // total.
    const std::size_t before = d.features.size();
    const std::size_t dropped = drop_unplaced(d);
    if (d.features.empty())
        throw Error(QStringLiteral("도면의 좌표를 %1에서 위경도로 바꿀 수 없습니다.\n좌표계를 확인하세요.")
                        .arg(code)
                        .toStdString());
    if (dropped > 0 && progress.log)
        progress.log(QStringLiteral("좌표를 바꿀 수 없는 도형 %1개를 뺐습니다 (전체 %2개).").arg(dropped).arg(before));

    // A drawing that lies wholly outside the system's area was almost surely made in another.
    if (const auto area = geo->target_area()) {
        constexpr double slack = 1.0;
        const auto [west, south, east, north] = *area;
        std::size_t outside = 0;
        // Each feature is judged by the first point of its first ring alone, which is enough to
        // notice a wrong coordinate system.
        for (const Feature& f : d.features) {
            const Ring& ring = d.rings[f.first_ring];
            const double lon = d.coords[2 * ring.first], lat = d.coords[2 * ring.first + 1];
            // When west is greater than east the area crosses the 180th meridian, and either side
            // will do: with west 170 and east -170, the slack admits 175 and -175 but not 0.
            const bool in_lon = west <= east ? (lon >= west - slack && lon <= east + slack)
                                             : (lon >= west - slack || lon <= east + slack);
            if (!in_lon || lat < south - slack || lat > north + slack)
                ++outside;
        }
        // Some features outside are only logged; the conversion stops when not a single one lies
        // inside.
        if (outside == d.features.size())
            throw Error(QStringLiteral("도면의 좌표가 %1 좌표계의 사용 범위 밖에 있습니다.\n도면을 만든 좌표계를 선택하세요.")
                            .arg(code)
                            .toStdString());
        if (outside > 0 && progress.log)
            progress.log(QStringLiteral("도형 %1개가 %2 좌표계의 사용 범위 밖에 있습니다.").arg(outside).arg(code));
    }
    if (progress.fraction)
        progress.fraction(1.0);
}

// Renaming replaces an existing map in one step, so a failed run leaves the earlier one in place.
// Both paths must be on the same file system, which `run_writer()` ensures by writing beside the
// output. The UTF-16 conversion keeps names outside the local code page intact.
void replace_file(const QString& from, const QString& to)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            ec);
    if (ec) {
        QFile::remove(from);
        throw Error(QStringLiteral("지도 파일을 저장할 수 없습니다: %1\n%2")
                        .arg(to, QString::fromLocal8Bit(ec.message().c_str()))
                        .toStdString());
    }
}

// Runs the Java writer on a hidden file beside the output ("site.map" is built as
// ".site.map.part") and renames that once the writer has succeeded. It blocks until the process
// ends, passing on progress and log lines and watching for a cancel.
void run_writer(const QString& program_dir, const QString& jar, const QString& features, const QString& output,
                const Progress& progress)
{
    const QFileInfo out(output);
    const QString part = QDir(out.absolutePath()).filePath(QStringLiteral(".") + out.fileName() + QStringLiteral(".part"));
    // A run that was cut short may have left this file behind.
    QFile::remove(part);

    QProcess java;
    java.setProgram(map_server::find_java(program_dir));
    // The heap leaves room for Tessel itself within the 1.5 GB a large drawing may take.
    java.setArguments({QStringLiteral("-Xmx1100m"), QStringLiteral("-jar"), jar, features, part});
#ifdef Q_OS_LINUX
    // The writer must not outlive Tessel, even when Tessel is killed.
    java.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
#ifdef Q_OS_WIN
    // java.exe is a console program; from a window it would open a console of its own.
    java.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    java.start();
    if (!java.waitForStarted(30000))
        throw Error(QStringLiteral("Java를 실행할 수 없어 지도 파일을 쓸 수 없습니다.\n64비트 Java를 설치한 뒤 다시 시도하세요.\n(%1: %2)")
                        .arg(java.program(), java.errorString())
                        .toStdString());

    QString error_line;
    QByteArray stderr_tail;
    bool done = false;
    // Handles complete lines only; a partly received one waits in QProcess for the next call.
    // "PROGRESS 42" is reported as 0.42. Just the last 4096 bytes of standard error are kept, so a
    // talkative process can't grow the tail without limit.
    auto read_lines = [&] {
        while (java.canReadLine()) {
            const QString line = QString::fromUtf8(java.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PROGRESS "))) {
                if (progress.fraction)
                    progress.fraction(line.mid(9).toDouble() / 100.0);
            } else if (line == QLatin1String("DONE")) {
                done = true;
            } else if (line.startsWith(QLatin1String("ERROR "))) {
                error_line = line.mid(6);
            } else if (line.startsWith(QLatin1String("LOG ")) && progress.log) {
                progress.log(line.mid(4));
            }
        }
        stderr_tail += java.readAllStandardError();
        if (stderr_tail.size() > 4096)
            stderr_tail = stderr_tail.right(4096);
    };
    while (java.state() != QProcess::NotRunning) {
        // The 100 ms limit is there for cancelling: the callback is asked regularly even while the
        // writer prints nothing.
        java.waitForReadyRead(100);
        read_lines();
        if (progress.cancelled && progress.cancelled()) {
            java.kill();
            // The process has to be gone before the partial file is removed, since Windows refuses
            // to delete a file that is still held open.
            java.waitForFinished(5000);
            QFile::remove(part);
            throw Cancelled();
        }
    }
    // Picks up what arrived between the last read and the end of the process, often the DONE line
    // itself.
    read_lines();
    // Exit code 0 is not enough: without DONE the file is not taken as complete. The reason shown
    // is the writer's own ERROR line, else the last three lines of standard error, else the exit
    // code.
    if (java.exitStatus() != QProcess::NormalExit || java.exitCode() != 0 || !done) {
        QFile::remove(part);
        QString why = error_line;
        if (why.isEmpty())
            why = QString::fromLocal8Bit(stderr_tail).trimmed().section(QLatin1Char('\n'), -3);
        if (why.isEmpty())
            why = QStringLiteral("종료 코드 %1").arg(java.exitCode());
        throw Error(QStringLiteral("지도 파일을 쓰지 못했습니다:\n%1").arg(why).toStdString());
    }
    replace_file(part, output);
}

}  // namespace

Result convert(const Options& options, const Progress& progress)
{
    if (options.inputs.isEmpty())
        throw Error("변환할 DXF 파일을 선택하세요.");
    const QString code = crs_code(options.crs);
    if (code.isEmpty())
        throw Error("좌표계(EPSG 코드)를 입력하세요.");
    if (options.output.trimmed().isEmpty())
        throw Error("저장할 지도 파일(.map) 경로를 입력하세요.");
    const QFileInfo out(options.output);
    if (!out.absoluteDir().exists())
        throw Error(QStringLiteral("저장할 폴더가 없습니다: %1").arg(out.absolutePath()).toStdString());
    // Checked before any reading, so a missing writer is reported at once and not after a long
    // import.
    const QString jar = QDir(options.program_dir).filePath(writer_jar_name);
    if (!QFileInfo(jar).isFile())
        throw Error(QStringLiteral("지도 파일 작성기(%1)를 찾을 수 없습니다.\n경로: %2")
                        .arg(writer_jar_name, QDir::toNativeSeparators(jar))
                        .toStdString());

    Result result;
    result.output = out.absoluteFilePath();
    Drawing drawing;
    QElapsedTimer timer;

    timer.start();
    if (progress.stage)
        progress.stage(Stage::read);
    const int count = int(options.inputs.size());
    // All inputs are read into the same drawing. Progress is shared evenly among files whatever
    // their size: halfway through the second of two gives (1 + 0.5) / 2 = 0.75. The callback's
    // false result tells `read_dxf()` that a cancel was requested.
    for (int i = 0; i < count; ++i) {
        ReadOptions read;
        read.labels = options.labels;
        read_dxf(
            options.inputs[i], read, drawing,
            [&](double f) {
                if (progress.fraction)
                    progress.fraction((i + f) / count);
                return !(progress.cancelled && progress.cancelled());
            },
            progress.log);
    }
    if (drawing.features.empty())
        throw Error("변환할 수 있는 도형이 없습니다.\n(빈 도면이거나 지원하지 않는 요소만 있습니다.)");
    if (progress.log)
        progress.log(QStringLiteral("도형 %1개, 점 %2개를 읽었습니다.").arg(drawing.features.size()).arg(drawing.point_count()));
    result.read_seconds = seconds(timer);

    timer.restart();
    if (progress.stage)
        progress.stage(Stage::transform);
    transform(drawing, code, progress);
    result.transform_seconds = seconds(timer);

    timer.restart();
    if (progress.stage)
        progress.stage(Stage::write);
    // The folder and the feature file in it are deleted when `temp` goes out of scope, also on an
    // exception, so it must live until `run_writer()` returns.
    QTemporaryDir temp;
    if (!temp.isValid())
        throw Error(QStringLiteral("임시 폴더를 만들 수 없습니다: %1").arg(temp.errorString()).toStdString());
    const QString features = temp.filePath(QStringLiteral("features.txt"));
    write_feature_file(drawing, features);
    // Both counts are read before the drawing is emptied below; the feature count leaves out those
    // `transform()` dropped.
    result.features = drawing.features.size();
    result.points = drawing.point_count();
    // The writer needs the memory more than this process needs the drawing now.
    drawing = Drawing();
    // The last chance to cancel before a Java process is started.
    check_cancel(progress);
    run_writer(options.program_dir, jar, features, result.output, progress);
    result.write_seconds = seconds(timer);
    return result;
}

}  // namespace tessel
