#pragma once

#include <QByteArray>
#include <QString>

namespace tarn::resources {

// Reads every page template (html/**.html) and page script
// (javascript/*.js, javascript/quirks/*.js) into memory, so later reads do
// not touch the resource system again.
void preload();

// The text of a data file, e.g. "html/version.html"; from the preloaded
// cache when it is there. Throws FileError when there is no such file.
QString read_file(const QString &path);

// The raw bytes of a data file (icons and other binary files).
QByteArray read_file_binary(const QString &path);

// Whether the data file exists.
bool exists(const QString &path);

}  // namespace tarn::resources
