#include <QElapsedTimer>
#include <QProcess>

#include <dirent.h>

#include "offline/map_server_config.h"
#include "offline_support.h"
#include "support/local_http_server.h"

using namespace offline_test;

namespace {

const QString eol = QStringLiteral("\n");

// Backslashes become slashes in each path, while spaces, commas and Korean letters are written as
// they are, without quoting or escaping.
TEST(MapServerConfig, TextsAndTemplate)
{
    EXPECT_EQ(map_server::task_name(1700000000), "Map_1700000000");
    EXPECT_EQ(map_server::server_properties_text("127.0.0.1", 8486), "port=8486" + eol + "host=127.0.0.1" + eol);
    EXPECT_EQ(map_server::task_file_text("C:\\지도\\seoul.map", "D:\\themes\\a b.zip"),
              "mapfiles=C:/지도/seoul.map" + eol + "themefile=D:/themes/a b.zip" + eol);
    // An empty over-map path gives the same text as leaving the argument out: no overmapfile line
    // at all.
    EXPECT_EQ(map_server::task_file_text("C:\\지도\\seoul.map", "D:\\themes\\a b.zip", ""),
              "mapfiles=C:/지도/seoul.map" + eol + "themefile=D:/themes/a b.zip" + eol);
    EXPECT_EQ(map_server::task_file_text("C:\\지도\\seoul.map", "/t/QUORVIK.xml", "E:\\현장\\도면, 1.map"),
              "mapfiles=C:/지도/seoul.map" + eol + "themefile=/t/QUORVIK.xml" + eol + "overmapfile=E:/현장/도면, 1.map" + eol);
    EXPECT_EQ(map_server::tile_template("Map_5", "127.0.0.1", 8486),
              "http://127.0.0.1:8486/{z}/{x}/{y}.png?task=Map_5");
}

// An empty theme falls back to the default file in the program folder, but a relative theme is
// resolved against the current directory, not the program folder. Dot segments are removed as
// text; none of the /opt or /t paths has to exist.
TEST(MapServerConfig, ThemePathIsAbsoluteAndNormalised)
{
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(map_server::theme_path("", "/opt/quorvik"), "/opt/quorvik/QUORVIK.xml");
    EXPECT_EQ(map_server::theme_path("", "/opt/quorvik/./bin/.."), "/opt/quorvik/QUORVIK.xml");
    EXPECT_EQ(map_server::theme_path("/t/x/../night.zip", "/opt/quorvik"), "/t/night.zip");
    EXPECT_EQ(map_server::theme_path("themes/./night.xml", "/opt/quorvik"), cwd + "/themes/night.xml");
}

// The names readdir returns, in its order: what "listing order" means on this system.
QStringList listing_order(const QString& dir)
{
    QStringList names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* d = opendir(QFile::encodeName(dir).constData())) {
        // The entries "." and ".." are included too; the caller compares against accepted names,
        // so they drop out there.
        while (dirent* e = readdir(d))
            names << QFile::decodeName(e->d_name);
        closedir(d);
    }
    return names;
}

struct JarCase {
    const char* name;
    const char* folder;  // the program directory's own name
    // Paths relative to the folder; one with a slash in it creates a subfolder.
    std::vector<const char*> files;
    std::vector<const char*> accepted;  // names find_jar may return (all of them are candidates)
};

class FindJar : public testing::TestWithParam<JarCase> {};

// The order of a directory listing depends on the file system, so the expected file is worked out
// from the real listing instead of being fixed in the table.
TEST_P(FindJar, FirstMatchInListingOrder)
{
    const JarCase& c = GetParam();
    QTemporaryDir base;
    const QString dir = base.filePath(c.folder);
    for (const char* f : c.files)
        write_file(QDir(dir).filePath(f), "x");
    // With an empty file list nothing has been written there, so the folder still has to be made.
    QDir().mkpath(dir);

    const auto found = map_server::find_jar(dir);
    if (c.accepted.empty()) {
        EXPECT_FALSE(found) << found->toStdString();
        return;
    }
    // The first hit is kept by the isEmpty() test. If the listing is c-mapsforge.jar, zz.jar,
    // b-mapsforge.jar, a-mapsforge.jar, the expected file is c-mapsforge.jar.
    QString expected;
    for (const QString& name : listing_order(dir))
        for (const char* a : c.accepted)
            if (expected.isEmpty() && name == a)
                expected = QDir(dir).filePath(name);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, expected);
}

// The word is matched without regard to case, and finding it in the folder's name is enough to
// accept server.jar. A directory whose own name matches is not accepted as a JAR.
INSTANTIATE_TEST_SUITE_P(
    Table, FindJar,
    testing::Values(
        JarCase{"none", "prog", {}, {}},
        JarCase{"name_lacks_word", "prog", {"server.jar", "mapsforge.txt"}, {}},
        JarCase{"upper_case_name", "prog", {"other.jar", "MapsForgeSrv-FatJar.jar"}, {"MapsForgeSrv-FatJar.jar"}},
        JarCase{"folder_has_word", "My_MapsForge_Tools", {"server.jar"}, {"server.jar"}},
        JarCase{"two_matching", "prog",
                {"b-mapsforge.jar", "a-mapsforge.jar", "c-mapsforge.jar", "zz.jar"},
                {"b-mapsforge.jar", "a-mapsforge.jar", "c-mapsforge.jar"}},
        JarCase{"folder_named_like_a_jar", "prog", {"mapsforge.jar/inner.txt"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindJava, BundledRuntimeFirstElseSearchPath)
{
    QTemporaryDir dir;
    // Without a bundled runtime the bare name comes back, which leaves the lookup to the search
    // path when the process is started.
    EXPECT_EQ(map_server::find_java(dir.path()), "java");
    write_file(dir.filePath("jre/bin/java"), "#!/bin/sh\n", true);
    EXPECT_EQ(map_server::find_java(dir.path()), dir.filePath("jre/bin/java"));
}

// The configuration is written before the JAR is looked up, and the old process is replaced only
// after that lookup. A missing JAR therefore leaves new files behind but keeps the running server.
TEST_F(LauncherTest, MissingJarWritesConfigurationAndTouchesNoProcess)
{
    QFile::remove(dir.filePath("mapsforge-server.jar"));
    write_file(config("tasks/Map_1.properties"), "old");
    write_file(config("tasks/keep.txt"), "not a task");
    // A real process, so that its state shows whether it was ended; 30 s is far longer than the
    // test needs.
    auto* old = new QProcess(map_server.get());
    old->start("sleep", {"30"});
    ASSERT_TRUE(old->waitForStarted());
    map_server->mapsforge_process = old;
    map_server->mapsforge_port = 8486;
    // A fixed clock makes the task name predictable: 1700000123 gives Map_1700000123.
    map_server->mapsforge_clock = [] { return qint64(1700000123); };

    EXPECT_EQ(map_server->start_mapsforge_server("C:\\maps\\seoul.map", ""), "");

    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->last().kind, "error");
    EXPECT_EQ(dialogs->last().title, "오류");
    EXPECT_EQ(dialogs->last().text, "mapsforge JAR 파일을 찾을 수 없습니다.");
    EXPECT_EQ(read_text(config("server.properties")), "port=8486\nhost=127.0.0.1\n");
    // The stale Map_1.properties has been cleared away even though the start failed.
    EXPECT_EQ(task_files(), QStringList{"Map_1700000123.properties"});
    EXPECT_EQ(read_text(config("tasks/Map_1700000123.properties")),
              "mapfiles=C:/maps/seoul.map\nthemefile=" + dir.filePath("QUORVIK.xml") + "\n");
    EXPECT_TRUE(QFile::exists(config("tasks/keep.txt")));
    EXPECT_EQ(map_server->mapsforge_process, old);
    EXPECT_EQ(old->state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(dir.filePath("jre/bin/args.txt")));
}

// Any HTTP answer counts as ready, an error status included, because the probe asks for "/" and
// not for a tile.
TEST_F(LauncherTest, ServerAnswering404IsReadyAndGetsItsArguments)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.status = 404;
        return r;
    });
    map_server->mapsforge_port = server.port();
    const QString task = map_server->start_mapsforge_server("/maps/seoul.map", "/themes/night.xml");

    EXPECT_TRUE(task.startsWith("Map_"));
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(server.count("/"), 2) << "one look for a server left over, one readiness probe";
    ASSERT_NE(map_server->mapsforge_process, nullptr);
    EXPECT_EQ(map_server->mapsforge_process->state(), QProcess::Running);
    // Forwarded channels pass the server's output straight on to this program's own, so it does
    // not gather unread in the QProcess.
    EXPECT_EQ(map_server->mapsforge_process->processChannelMode(), QProcess::ForwardedChannels);
    EXPECT_EQ(read_text(config("server.properties")), QString("port=%1\nhost=127.0.0.1\n").arg(server.port()));
    EXPECT_EQ(read_text(config("tasks/" + task + ".properties")),
              "mapfiles=/maps/seoul.map\nthemefile=/themes/night.xml\n");
    // The arguments come from a separate process while readiness comes from the test's own server,
    // so the start can return before they have been written.
    ASSERT_TRUE(wait_for([&] { return java_arguments().size() == 5; }, 5000));
    EXPECT_EQ(java_arguments(), (QStringList{"-Xmx2G", "-jar", dir.filePath("mapsforge-server.jar"), "-c",
                                             dir.filePath("mapsforge_config")}));
    map_server->stop_mapsforge_server();
}

TEST_F(LauncherTest, TwoStartsInTheSameSecondShareTheTaskAndReplaceTheProcess)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) { return LocalHttpServer::Response{}; });
    map_server->mapsforge_port = server.port();
    map_server->mapsforge_clock = [] { return qint64(1700000000); };

    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map", ""), "Map_1700000000");
    // A QPointer turns null when its object is deleted, so the check below can accept a process
    // that was deleted as well as one that was merely stopped.
    QPointer<QProcess> first = map_server->mapsforge_process;
    ASSERT_TRUE(first);
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/b.map", "/themes/t.zip"), "Map_1700000000");

    EXPECT_TRUE(!first || first->state() == QProcess::NotRunning);
    ASSERT_NE(map_server->mapsforge_process, nullptr);
    // If the first process was deleted, data() is null, so a new object at the same address cannot
    // be mistaken for the old one.
    EXPECT_NE(map_server->mapsforge_process, first.data());
    EXPECT_EQ(map_server->mapsforge_process->state(), QProcess::Running);
    // Both starts use the same file name, so the second text overwrites the first and one task
    // remains.
    EXPECT_EQ(task_files(), QStringList{"Map_1700000000.properties"});
    EXPECT_EQ(read_text(config("tasks/Map_1700000000.properties")),
              "mapfiles=/maps/b.map\nthemefile=/themes/t.zip\n");
    EXPECT_TRUE(dialogs->shown.empty());
    map_server->stop_mapsforge_server();
}

TEST_F(LauncherTest, ServerThatNeverAnswersFailsAfterTenProbesAndStaysRecorded)
{
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.never_answer = true;
        return r;
    });
    map_server->mapsforge_port = server.port();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map", ""), "");
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(server.count("/"), 11) << "one look for a server left over, ten readiness probes";
    // The 1 s pause, nine 0.5 s pauses and ten probes that each give up after about 1 s.
    EXPECT_GE(elapsed, 1000 + 9 * 500 + 10 * 900);
    // The lower bound above is 1000 + 4500 + 9000 = 14500 ms. This ceiling is loose for slow
    // machines, yet still catches probes that wait much longer than a second each.
    EXPECT_LT(elapsed, 40000);
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->last().title, "오류");
    EXPECT_EQ(dialogs->last().text, "mapsforge 서버 시작에 실패했습니다.");

    // A failed readiness check does not end the process. It has to stay recorded, or
    // stop_mapsforge_server() could not end it afterwards.
    QPointer<QProcess> process = map_server->mapsforge_process;
    ASSERT_TRUE(process);
    EXPECT_EQ(process->state(), QProcess::Running);
    map_server->stop_mapsforge_server();
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    EXPECT_TRUE(!process || process->state() == QProcess::NotRunning);
}

// A server of this program that outlived an earlier run still holds the port: the new one
// could not listen, and the map would show the old server's tasks.
TEST_F(LauncherTest, ServerLeftOverOnThePortIsReportedAndNothingStarts)
{
    // The 404 and default answers in the tests above get the same first look and the launch goes
    // on. A busy port alone does not stop the start; what this answer contains does.
    LocalHttpServer server([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response r;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "QUORVIK map server: Map_1600000000\n";
        return r;
    });
    map_server->mapsforge_port = server.port();
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map", ""), "");
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->last().title, "오류");
    EXPECT_EQ(dialogs->last().text,
              QString("다른 지도 서버가 이미 포트 %1을(를) 쓰고 있어 새 서버를 시작할 수 없습니다.\n"
                      "비정상적으로 끝난 프로그램이 남긴 서버이거나, 이 프로그램의 다른 창이 쓰는 서버입니다.\n"
                      "그 창이나 남아 있는 java 프로세스를 끝낸 뒤 다시 시도해 주세요.")
                  .arg(server.port()));
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    EXPECT_FALSE(QFile::exists(dir.filePath("jre/bin/args.txt")));
}

// Three failures in turn on one fixture, each adding one box. The runtime stays non-executable
// throughout, so the later two messages also show that those errors are found before the launch.
TEST_F(LauncherTest, FailuresBeforeTheProbesBecomeErrorBoxes)
{
    // A runtime that exists but cannot be executed.
    QFile::setPermissions(dir.filePath("jre/bin/java"), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map", ""), "");
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_EQ(dialogs->last().title, "오류");
    EXPECT_FALSE(dialogs->last().text.isEmpty());
    EXPECT_EQ(map_server->mapsforge_process, nullptr);

    // A configuration folder that cannot be made.
    QDir(config("")).removeRecursively();
    // A plain file with the folder's name makes creating the folder fail.
    write_file(dir.filePath("mapsforge_config"), "a file in the way");
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map", ""), "");
    EXPECT_EQ(dialogs->last().text, "폴더를 만들 수 없습니다: " + dir.filePath("mapsforge_config"));

    // A path that would add lines of its own to the task file.
    QFile::remove(dir.filePath("mapsforge_config"));
    // Written as it is, this path would put a second themefile= line into the task file, so it is
    // refused.
    EXPECT_EQ(map_server->start_mapsforge_server("/maps/a.map\nthemefile=/x.xml", ""), "");
    EXPECT_TRUE(dialogs->last().text.startsWith("파일 경로에 줄바꿈 문자가 있어"));
    // The configuration folder was removed above, so any task file found here would come from the
    // refused call.
    EXPECT_TRUE(task_files().isEmpty());
    EXPECT_EQ(dialogs->messages().size(), 3u);
}

TEST_F(LauncherTest, StopOfAnExitedProcessReportsNothingAndForgetsIt)
{
    auto* done = new QProcess(map_server.get());
    done->start("true", QStringList{});
    ASSERT_TRUE(done->waitForFinished(5000));
    map_server->mapsforge_process = done;
    map_server->stop_mapsforge_server();
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    // With nothing recorded any more, a second stop has to be harmless as well.
    map_server->stop_mapsforge_server();
    EXPECT_TRUE(dialogs->shown.empty());
}

// A reset forgets the files and keeps the server; the close protocol ends the server and lets
// go of it, so that the window's end does not wait for it.
TEST_F(LauncherTest, ClearKeepsTheServerAndLetGoEndsItWithoutWaiting)
{
    auto* process = new QProcess(map_server.get());
    process->start("sleep", {"30"});
    ASSERT_TRUE(process->waitForStarted());
    map_server->mapsforge_process = process;
    map_server->current_map_file = "/maps/a.map";
    map_server->current_theme = "/maps/t.xml";
    map_server->current_over_map_file = "/maps/drawing.map";

    map_server->clear();
    EXPECT_FALSE(map_server->current_map_file);
    EXPECT_FALSE(map_server->current_theme);
    EXPECT_FALSE(map_server->current_over_map_file);
    EXPECT_EQ(map_server->mapsforge_process, process);
    EXPECT_EQ(process->state(), QProcess::Running);

    map_server->let_go();
    EXPECT_EQ(map_server->mapsforge_process, nullptr);
    // Without a parent the process object is not destroyed along with map_server. A QProcess
    // destroyed while running kills its process and waits for it, which is the delay to be
    // avoided; the test now owns the object and deletes it.
    EXPECT_EQ(process->parent(), nullptr);
    // True here means that the process ended during this wait: sleep would have run for 30 s, and
    // the call returns false for a process already known to be finished.
    EXPECT_TRUE(process->waitForFinished(5000));
    delete process;
    map_server->let_go();  // nothing held: nothing to do
    EXPECT_TRUE(dialogs->shown.empty());
}

}  // namespace
