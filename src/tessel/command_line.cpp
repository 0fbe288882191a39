/*
 * Runs one conversion from the console: the arguments are gathered into Options, checked for an
 * input and a coordinate system, and passed to `convert()` with callbacks that print stages and
 * log lines. Help and results go to standard output, complaints to standard error. No cancel or
 * fraction callback is set, so the conversion runs to its end or fails.
 */
#include "tessel/command_line.h"

#include <QTextStream>

#include <cstdio>

#include "tessel/converter.h"

namespace tessel {

namespace {

const char* stage_name(Stage s)
{
    // Without a `default`, compilers can warn when Stage gains a value that has no name here.
    switch (s) {
    case Stage::read:
        return "읽기";
    case Stage::transform:
        return "좌표 변환";
    case Stage::write:
        return "지도 파일 쓰기";
    }
    return "";
}

}  // namespace

int run_command_line(const QStringList& arguments, const QString& program_dir)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString usage = QStringLiteral(
        "사용법: tessel --in 도면.dxf [--in 도면2.dxf] --crs EPSG:5186 --out 지도.map [--no-labels]\n"
        "인자 없이 실행하면 창이 열립니다.");
    Options options;
    options.program_dir = program_dir;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // An option in last place has no value, so a trailing `--crs` matches no branch and is
        // reported as an unknown argument. Otherwise `++i` takes the next argument as it is, even
        // one that begins with "--".
        const bool has_value = i + 1 < arguments.size();
        if (a == QLatin1String("--in") && has_value)
            options.inputs << arguments[++i];
        else if (a == QLatin1String("--crs") && has_value)
            options.crs = arguments[++i];
        else if (a == QLatin1String("--out") && has_value)
            options.output = arguments[++i];
        else if (a == QLatin1String("--no-labels"))
            options.labels = false;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out << usage << Qt::endl;
            return 0;
        } else {
            err << QStringLiteral("알 수 없는 인자입니다: %1\n").arg(a) << usage << Qt::endl;
            return 2;
        }
    }
    if (options.inputs.isEmpty() || options.crs.isEmpty()) {
        err << usage << Qt::endl;
        return 2;
    }
    // With `--in a.dxf --in b.dxf` and no `--out`, the map becomes a.map beside a.dxf.
    if (options.output.isEmpty())
        options.output = default_output(options.inputs.first());

    Progress progress;
    progress.stage = [&](Stage s) { out << "[" << stage_name(s) << "]" << Qt::endl; };
    progress.log = [&](const QString& line) { out << line << Qt::endl; };
    try {
        const Result r = convert(options, progress);
        out << QStringLiteral("지도 파일을 만들었습니다: %1").arg(r.output) << Qt::endl;
        out << QStringLiteral("시간: 읽기 %1 s, 좌표 변환 %2 s, 지도 파일 쓰기 %3 s")
                   .arg(r.read_seconds, 0, 'f', 2)
                   .arg(r.transform_seconds, 0, 'f', 2)
                   .arg(r.write_seconds, 0, 'f', 2)
            << Qt::endl;
        return 0;
    } catch (const Error& e) {
        err << QStringLiteral("오류: %1").arg(QString::fromUtf8(e.what())) << Qt::endl;
    } catch (const Cancelled&) {
        err << QStringLiteral("취소되었습니다.") << Qt::endl;
    } catch (const std::exception& e) {
        err << QStringLiteral("오류: %1").arg(QString::fromUtf8(e.what())) << Qt::endl;
    }
    // Reached only through the handlers above; success has already returned 0.
    return 1;
}

}  // namespace tessel
