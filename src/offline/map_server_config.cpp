/*
 * Prepares everything the map server is launched with: its JAR, a Java runtime, and a
 * configuration folder holding server.properties and one task file. write_configuration ties the
 * text builders and file helpers together, and reports failures by throwing messages meant for the
 * user. The task name links the pieces: it names the task file and returns in the tile URL's
 * query. The lookups return native separators, while paths inside the task file use forward
 * slashes. Nothing is kept between calls, so the folder on disk is the only state.
 */
#include "offline/map_server_config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <stdexcept>

namespace map_server {

namespace {

#ifdef Q_OS_WIN
const QString eol = QStringLiteral("\r\n");
#else
const QString eol = QStringLiteral("\n");
#endif

// In a Java properties file a backslash starts an escape, so a Windows path written as it is would
// lose its separators.
QString forward_slashes(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves the
// previous file intact. A failed write also makes commit fail, which is why the result of write is
// not tested. The file is opened without text mode, so the line endings in the text reach the disk
// unchanged.
void write_text_file(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("파일을 쓸 수 없습니다: %1\n%2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
    file.write(text.toUtf8());
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("파일을 쓸 수 없습니다: %1\n%2")
                                     .arg(QDir::toNativeSeparators(path), file.errorString())
                                     .toStdString());
}

void make_folder(const QString& path)
{
    // The second test confirms that a folder, not something else, stands at the path.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw std::runtime_error(
            QStringLiteral("폴더를 만들 수 없습니다: %1").arg(QDir::toNativeSeparators(path)).toStdString());
}

}  // namespace

QString task_name(qint64 unix_seconds)
{
    return QStringLiteral("Map_%1").arg(unix_seconds);
}

QString server_properties_text(const QString& host, int port)
{
    return QStringLiteral("port=%1").arg(port) + eol + QStringLiteral("host=") + host + eol;
}

QString task_file_text(const QString& map_file, const QString& theme_path, const QString& over_map_file)
{
    QString text = QStringLiteral("mapfiles=") + forward_slashes(map_file) + eol + QStringLiteral("themefile=") +
                   forward_slashes(theme_path) + eol;
    if (!over_map_file.isEmpty())
        text += QStringLiteral("overmapfile=") + forward_slashes(over_map_file) + eol;
    return text;
}

QString theme_path(const QString& theme_file, const QString& program_dir)
{
    const QString chosen = theme_file.isEmpty() ? QDir(program_dir).filePath(QStringLiteral("QUORVIK.xml")) : theme_file;
    // A relative path is resolved against the program's current directory. The cleaning works on
    // the text alone, so "a/../b.xml" becomes "b.xml" without the file having to exist.
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()));
}

QString tile_template(const QString& task, const QString& host, int port)
{
    return QStringLiteral("http://%1:%2/{z}/{x}/{y}.png?task=%3").arg(host).arg(port).arg(task);
}

std::optional<QString> find_jar(const QString& program_dir)
{
    // QDirIterator hands the entries over in the order the file system lists them.
    QDirIterator it(program_dir, {QStringLiteral("*.jar")}, QDir::Files);
    // Subfolders are not searched.
    while (it.hasNext()) {
        const QString path = QDir::toNativeSeparators(it.next());
        if (path.toLower().contains(QStringLiteral("mapsforge")))
            return path;
    }
    return std::nullopt;
}

QString find_java(const QString& program_dir)
{
#ifdef Q_OS_WIN
    const QString bundled = QDir(program_dir).filePath(QStringLiteral("jre/bin/java.exe"));
#else
    const QString bundled = QDir(program_dir).filePath(QStringLiteral("jre/bin/java"));
#endif
    // The bundled runtime wins over any installed one.
    if (QFileInfo::exists(bundled))
        return QDir::toNativeSeparators(bundled);
#ifdef Q_OS_WIN
    const QString installed_root = QStringLiteral("C:/Program Files/Java");
    if (QFileInfo(installed_root).isDir()) {
        QString last;
        QDirIterator it(installed_root, QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString candidate = QDir(it.next()).filePath(QStringLiteral("bin/java.exe"));
            // Each hit replaces the one before, so the last folder listed with a bin/java.exe is
            // used; versions are not compared.
            if (QFileInfo::exists(candidate))
                last = candidate;
        }
        if (!last.isEmpty())
            return QDir::toNativeSeparators(last);
    }
#endif
    return QStringLiteral("java");
}

QString write_configuration(const QString& program_dir, const QString& task, const QString& map_file,
                            const QString& theme_file, const QString& host, int port,
                            const QString& over_map_file)
{
    // A line break in a path would add lines of its own to the task file.
    for (const QString& path : {map_file, theme_file, over_map_file})
        if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
            throw std::runtime_error(
                QStringLiteral("파일 경로에 줄바꿈 문자가 있어 지도 서버에 넘길 수 없습니다:\n%1").arg(path).toStdString());

    const QString config_dir = QDir(program_dir).filePath(QStringLiteral("mapsforge_config"));
    const QString tasks_dir = QDir(config_dir).filePath(QStringLiteral("tasks"));
    make_folder(config_dir);
    make_folder(tasks_dir);

    QDir tasks(tasks_dir);
    // Must run before the new task file is written, or it would delete that one too. If a later
    // write throws, the older tasks are already gone.
    for (const QString& name : tasks.entryList({QStringLiteral("*.properties")}, QDir::Files))
        QFile::remove(tasks.filePath(name));  // one that cannot go is left as it is

    write_text_file(QDir(config_dir).filePath(QStringLiteral("server.properties")), server_properties_text(host, port));
    // An empty theme_file turns into the default theme's path here, so the themefile line always
    // names a file.
    write_text_file(tasks.filePath(task + QStringLiteral(".properties")),
                    task_file_text(map_file, theme_path(theme_file, program_dir), over_map_file));
    return QDir::toNativeSeparators(config_dir);
}

bool executable_missing(const QString& program)
{
    // Anything with a separator is treated as a path, so "jre/bin/java" is looked for on disk and
    // plain "java" on the search path.
    if (QFileInfo(program).isAbsolute() || program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\')))
        return !QFileInfo::exists(program);
    return QStandardPaths::findExecutable(program).isEmpty();
}

std::optional<MapBox> parse_map_header(const QByteArray& head)
{
    static const QByteArray magic("mapsforge binary OSM");
    // The size test comes first and protects the reads below: the last field starts at byte 56 and
    // takes four bytes, ending exactly at 60.
    if (head.size() < map_header_size || !head.startsWith(magic))
        return std::nullopt;
    // The numbers are stored high byte first: 02 3C 34 60 reads as 37500000 microdegrees, or 37.5
    // degrees.
    const auto at = [&](int offset) { return qFromBigEndian<qint32>(head.constData() + offset); };
    // The order follows MapBox's fields: minimum latitude, minimum longitude, maximum latitude,
    // maximum longitude.
    return MapBox{at(44), at(48), at(52), at(56)};
}

}  // namespace map_server
