#pragma once

#include <QByteArray>
#include <QString>

// Checks GPX against the GPX 1.1 schema of the fixtures (gpx/gpx-1.1.xsd) with xmllint;
// returns its complaints, empty when valid.
QString gpx_schema_errors(const QString& path);
QString gpx_schema_errors(const QByteArray& bytes);
