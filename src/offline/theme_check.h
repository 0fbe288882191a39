#pragma once

#include <QByteArray>
#include <QString>

namespace map_server {

// Empty when the map server can use the file as its render theme: a well-formed XML
// document whose root element is <rendertheme>, or a zip archive holding one (the XML file
// nearest the archive's root, as the server picks it). Otherwise the reason, in Korean.
QString theme_problem(const QString& path);

// The same checks on contents already read.
QString theme_xml_problem(const QByteArray& xml);
QString theme_zip_problem(const QByteArray& zip);

}  // namespace map_server
