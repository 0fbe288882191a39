/*
 * Validates GPX by running xmllint against the fixture schema and returning its error output, with
 * in-memory bytes first written to a temporary file.
 */
#include "support/gpx_schema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

QString gpx_schema_errors(const QString& path)
{
    const QString schema = QDir(qEnvironmentVariable("QUORVIK_FIXTURES", QStringLiteral("tests/fixtures")))
                               .filePath(QStringLiteral("gpx/gpx-1.1.xsd"));
    QProcess p;
    p.start(QStringLiteral("xmllint"),
            {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), schema, path});
    // Also reached when xmllint cannot be started; the text is non-empty, so it never passes for a
    // valid file.
    if (!p.waitForFinished(30000))
        return QStringLiteral("xmllint did not run");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

QString gpx_schema_errors(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("check.gpx"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // Flushes buffered bytes before xmllint opens the file.
    f.close();
    return gpx_schema_errors(path);
}
