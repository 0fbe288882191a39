#pragma once

#include <QString>

#include <optional>

// The start-up check: whether the map server's JAR and a 64-bit Java runtime are there, and
// the texts it warns with.
namespace environment_check {

inline const QString title = QStringLiteral("환경 점검 안내");
QString missing_jar_text();
QString missing_java_text();

// The 64-bit warning for a runtime's joined version output, or none when it names 64-bit or
// amd64 (in any case).
std::optional<QString> java_version_warning(const QString& version_output);

// Looks for the JAR in the program folder and asks the runtime the server would use for its
// version (`java -version`, at most 3 s): the warning to show, or none when all is well or
// the runtime's answer says nothing (it hung, was killed, or failed otherwise).
std::optional<QString> warning_for(const QString& program_dir);

}  // namespace environment_check
