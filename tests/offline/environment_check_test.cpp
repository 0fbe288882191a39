/*
 * Checks the warning about a missing JAR or an unsuitable Java by running check_environment() on a
 * temporary program folder and comparing the recorded dialogs. Each table row chooses the files in
 * that folder and the output of a shell script that takes the place of jre/bin/java, and gives the
 * one warning expected, or none. Two further tests pin the fixed wording and check that a newly
 * built MapApp runs the check by itself, once.
 */
#include <QElapsedTimer>

#include "offline/environment_check.h"
#include "offline_support.h"

using namespace offline_test;

namespace {

const QString title = "환경 점검 안내";

// The dots follow even a text that was not cut, so "x86 VM" is expected as "x86 VM...".
QString version_warning(const QString& version)
{
    return "현재 64비트 자바(Java)를 찾지 못했습니다.\n\n발견된 Java:\n" + version +
           "...\n\n오프라인 지도를 열 때 메모리 부족(32비트 제한)으로 실패할 수 있으니 가급적 64비트 Java를 설치해주세요.";
}

const QString long_32bit =
    "java version \"1.8.0_401\"\nJava(TM) SE Runtime Environment (build 1.8.0_401-b10)\n"
    "Java HotSpot(TM) Client VM (build 25.401-b10, mixed mode, sharing)";

struct JavaCase {
    const char* name;
    const char* script;  // body of the stand-in jre/bin/java; empty: no runtime in the program folder
    bool jar;
    QString warning;  // empty: nothing shown
};

class EnvironmentCheck : public MapServerTest, public testing::WithParamInterface<JavaCase> {};

TEST_P(EnvironmentCheck, WarnsAboutWhatIsMissing)
{
    const JavaCase& c = GetParam();
    const QDir dir(program_dir.path());
    if (c.jar)
        write_file(dir.filePath("mapsforgesrv-fatjar.jar"), "x");
    if (*c.script)
        write_file(dir.filePath("jre/bin/java"), QByteArray("#!/bin/sh\n") + c.script, true);
    // "java" on the search path must not be found for the no-runtime case.
    const QByteArray saved_path = qgetenv("PATH");
    // With PATH reduced to the program folder, which holds no java at its top level, the fallback
    // lookup fails even on a machine that has Java.
    if (!*c.script)
        qputenv("PATH", QFile::encodeName(program_dir.path()));

    QElapsedTimer clock;
    clock.start();
    map_server->check_environment();
    const qint64 elapsed = clock.elapsed();
    // Restored before the checks because a failing ASSERT leaves the test early and would pass the
    // changed PATH on to later tests.
    qputenv("PATH", saved_path);

    if (c.warning.isEmpty()) {
        EXPECT_TRUE(dialogs->shown.empty()) << dialogs->last().text.toStdString();
    } else {
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].kind, "warning");
        EXPECT_EQ(dialogs->shown[0].title, title);
        EXPECT_EQ(dialogs->shown[0].owner, window.get());
        EXPECT_EQ(dialogs->shown[0].text, c.warning);
    }
    EXPECT_LT(elapsed, 6000);
}

// Output is trimmed before it is cut: the 32-bit row prints a blank line and two spaces first, yet
// the expected 100 characters run from "java version" to "Clie" in "Client". When both the JAR and
// Java are missing, the JAR text alone is shown.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentCheck,
    testing::Values(
        JavaCase{"capital_64_Bit", "echo 'OpenJDK 64-Bit Server VM' >&2\n", true, ""},
        JavaCase{"amd64_on_stdout", "echo 'os.arch = AMD64'\n", true, ""},
        JavaCase{"thirty_two_bit_cut_to_100", "cat >&2 <<'X'\n\n  java version \"1.8.0_401\"\nJava(TM) SE Runtime "
                 "Environment (build 1.8.0_401-b10)\nJava HotSpot(TM) Client VM (build 25.401-b10, mixed mode, "
                 "sharing)\nX\n",
                 true, version_warning(long_32bit.left(100))},
        JavaCase{"short_text_still_dotted", "echo 'x86 VM'\n", true, version_warning("x86 VM")},
        JavaCase{"stdout_before_stderr", "echo err >&2; echo out; exit 3\n", true, version_warning("out\nerr")},
        JavaCase{"slower_than_3s", "exec sleep 8\n", true, ""},
        JavaCase{"killed_by_signal", "kill -9 $$\n", true, ""},
        JavaCase{"no_java_anywhere", "", true, environment_check::missing_java_text()},
        JavaCase{"jar_and_java_missing", "", false, environment_check::missing_jar_text()},
        JavaCase{"jar_missing_java_fine", "echo '64-Bit' >&2\n", false, environment_check::missing_jar_text()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvironmentTexts, FixedWording)
{
    EXPECT_EQ(environment_check::missing_jar_text(),
              "Mapsforge 서버 구동에 필요한 JAR 파일(예: mapsforgesrv-fatjar.jar)을 이 프로그램(폴더)에서 찾을 수 "
              "없습니다.\n오프라인 지도(.map)를 열지 못할 수 있습니다.");
    EXPECT_TRUE(environment_check::missing_java_text().startsWith(
        "시스템에 자바(Java)가 설치되어 있지 않거나 실행 경로를 찾을 수 없습니다.\n\n오프라인 지도(.map) 기능을 "
        "사용하려면 64비트 Java 설치가 필수입니다.\n("));
    EXPECT_TRUE(environment_check::missing_java_text().endsWith(")"));
}

TEST(EnvironmentCheckTimer, RunsOnceASecondAfterStart)
{
    QTemporaryDir dir;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    QMainWindow window;
    MapApp::Options options{dialogs, std::make_shared<FakeDesktop>(), dir.path(), true};
    new MapApp(&window, options);
    QTest::qWait(700);
    EXPECT_TRUE(dialogs->shown.empty());
    ASSERT_TRUE(wait_for([&] { return !dialogs->shown.empty(); }, 2000));
    EXPECT_EQ(dialogs->last().text, environment_check::missing_jar_text());
    // Longer than another second, so a repeating timer would show a second box here.
    QTest::qWait(1200);
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

}  // namespace
