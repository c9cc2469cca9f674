#ifndef SUPPORT_COMMALOCALE_H
#define SUPPORT_COMMALOCALE_H

// For the tests that the C library's locale leaves numbers alone.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>

// Switches the C library to a locale with a decimal comma, building one in
// dir when the machine has none installed; false if neither works.
inline bool setCommaLocale(QTemporaryDir &dir)
{
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        return true;
    }
    const QString target = dir.filePath("de_DE.UTF-8");
    if (QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", target}) < 0) {
        return false;
    }
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

#endif // SUPPORT_COMMALOCALE_H
