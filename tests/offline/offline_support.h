#pragma once

#include "support/free_port.h"
#include <QDir>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "app/map_app.h"
#include "map/map_view.h"
#include "offline/map_server.h"
#include "services/services.h"
#include "support/app_fixture.h"
#include "support/map_services_fixture.h"
#include "support/wait_for.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace offline_test {

inline QString read_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

inline void write_file(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ReadOwner);
}

// A map server object on its own: a main window with a real map view, scripted dialogs, a
// fresh program folder and a status line that only records.
class MapServerTest : public MapServicesTest {
protected:
    void SetUp() override
    {
        MapServicesTest::SetUp();
        window->resize(1200, 800);
        status_text = QStringLiteral("대기 중");
        status_color = QStringLiteral("gray");
        map_server = std::make_unique<MapServer>(services);
    }
    void TearDown() override
    {
        map_server.reset();
        MapServicesTest::TearDown();
    }

    std::unique_ptr<MapServer> map_server;
};

// A map server JAR and a stand-in Java runtime that records its arguments and then idles, so
// that a start needs only an HTTP answer on the test port.
inline void install_stand_in_server(const QDir& dir)
{
    write_file(dir.filePath("mapsforge-server.jar"), "not a real jar");
    write_file(dir.filePath("jre/bin/java"),
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nexec sleep 60\n", true);
}

// The map server with the stand-in runtime in its program folder, on a free port.
class LauncherTest : public MapServerTest {
protected:
    void SetUp() override
    {
        MapServerTest::SetUp();
        dir = QDir(program_dir.path());
        map_server->mapsforge_port = free_port();
        install_stand_in_server(dir);
    }
    QString config(const QString& name) const { return dir.filePath("mapsforge_config/" + name); }
    QStringList task_files() const
    {
        return QDir(config("tasks")).entryList({"*.properties"}, QDir::Files);
    }
    QStringList java_arguments() const
    {
        return read_text(dir.filePath("jre/bin/args.txt")).split('\n', Qt::SkipEmptyParts);
    }

    QDir dir;
};

}  // namespace offline_test
