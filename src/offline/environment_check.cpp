/*
 * Decides whether the user is warned about offline maps, stopping at the first problem found. The
 * JAR is looked up first, so a missing JAR hides any trouble with Java. Then the runtime chosen by
 * find_java is run, and its printed version text goes to java_version_warning.
 */
#include "offline/environment_check.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "offline/map_server_config.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace environment_check {

QString missing_jar_text()
{
    return QStringLiteral(
        "Mapsforge 서버 구동에 필요한 JAR 파일(예: mapsforgesrv-fatjar.jar)을 이 프로그램(폴더)에서 찾을 수 없습니다.\n"
        "오프라인 지도(.map)를 열지 못할 수 있습니다.");
}

QString missing_java_text()
{
    return QStringLiteral(
        "시스템에 자바(Java)가 설치되어 있지 않거나 실행 경로를 찾을 수 없습니다.\n\n"
        "오프라인 지도(.map) 기능을 사용하려면 64비트 Java 설치가 필수입니다.\n"
        "(Java 공급사의 공식 웹사이트에서 64비트 Java를 내려받아 설치한 뒤 프로그램을 다시 시작해 주세요.)");
}

std::optional<QString> java_version_warning(const QString& version_output)
{
    const QString lower = version_output.toLower();
    // Matched against the lower-cased copy, so a line such as "OpenJDK 64-Bit Server VM" counts as
    // 64-bit.
    if (lower.contains(QStringLiteral("64-bit")) || lower.contains(QStringLiteral("amd64")))
        return std::nullopt;
    return QStringLiteral(
               "현재 64비트 자바(Java)를 찾지 못했습니다.\n\n발견된 Java:\n%1...\n\n"
               "오프라인 지도를 열 때 메모리 부족(32비트 제한)으로 실패할 수 있으니 가급적 64비트 Java를 설치해주세요.")
        .arg(version_output.trimmed().left(100));
}

namespace {

// Counts from the started process; the wait for the start itself uses Qt's default limit.
constexpr int version_wait_ms = 3000;

}  // namespace

std::optional<QString> warning_for(const QString& program_dir)
{
    if (!map_server::find_jar(program_dir))
        return missing_jar_text();
    const QString java = map_server::find_java(program_dir);

    QProcess process;
#ifdef Q_OS_WIN
    // Keeps a console window from flashing up while the check runs.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#endif
    process.start(java, {QStringLiteral("-version")});
    if (!process.waitForStarted()) {
        // A runtime that exists but would not start gives no warning, since the text says Java is
        // absent.
        if (process.error() == QProcess::FailedToStart && map_server::executable_missing(java))
            return missing_java_text();
        return std::nullopt;
    }
    if (!process.waitForFinished(version_wait_ms)) {
        process.kill();
        // Gives the killed process up to a second to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    // Java prints -version on standard error, so both streams are read.
    const QString joined = QString::fromLocal8Bit(process.readAllStandardOutput()) +
                           QString::fromLocal8Bit(process.readAllStandardError());
    return java_version_warning(joined);
}

}  // namespace environment_check
