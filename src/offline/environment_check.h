#pragma once

#include <QString>

#include <optional>

// The start-up check's texts: what it warns about the runtime that `java -version` described.
namespace environment_check {

inline const QString title = QStringLiteral("환경 점검 안내");
QString missing_jar_text();
QString missing_java_text();

// The 64-bit warning for a runtime's joined version output, or none when it names 64-bit or
// amd64 (in any case).
std::optional<QString> java_version_warning(const QString& version_output);

}  // namespace environment_check
