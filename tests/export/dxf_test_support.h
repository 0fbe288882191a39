/*
 * Lets tests judge a written drawing by a reader that shares no code with the writer: a Python
 * script loads the file and prints JSON, which the helpers turn into values to compare.
 */
#pragma once

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>

inline QString dxf_fixture(const QString& name)
{
    // The default path is relative, so without the variable the tests have to run from the folder
    // that holds tests/fixtures.
    return QDir(qEnvironmentVariable("QUORVIK_FIXTURES", QStringLiteral("tests/fixtures")))
        .filePath(QStringLiteral("export/dxf/") + name);
}

// What ezdxf, an outside reader, makes of a file after its audit (see read_dxf.py).
inline QJsonObject read_back(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {dxf_fixture(QStringLiteral("read_dxf.py")), path});
    // A script that cannot be started also ends up here, as waitForFinished() then returns false.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "ezdxf could not read " << path.toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        // The failure is recorded but the test goes on with an empty object.
        return {};
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
    return doc.object();
}

// "POINT@PointsLayer", ... in file order.
inline QStringList entity_kinds(const QJsonObject& dxf)
{
    QStringList out;
    for (const QJsonValue& v : dxf[QStringLiteral("entities")].toArray())
        out << v[QStringLiteral("type")].toString() + QLatin1Char('@') + v[QStringLiteral("layer")].toString();
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace
// with QString.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
