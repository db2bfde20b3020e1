// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/rehearsal_stamps.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

namespace zmk7 {

namespace {

// Keeps the stamps as lines of a text file, read afresh at each call, with nothing held in memory
// between calls. Rehearsed looks for a hash from ProcedureHash among the lines; NoteRehearsed
// reads them, appends one and rewrites the whole file. A file that cannot be opened reads as no
// stamps.
QStringList StampLines(const std::string& directory) {
    QFile file(QDir(QString::fromStdString(directory)).filePath(QString::fromLatin1(kRehearsalStampsFile)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A stamp line is short: a file grown beyond what the lines kept need is not read past that.
    const QByteArray content = file.read(kRehearsalStampsKept * 4096LL);
    return QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

std::string ProcedureHash(const std::string& text) {
    // Hashes the raw bytes, so even a changed space or line ending makes a text count as not
    // rehearsed.
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

bool Rehearsed(const std::string& directory, const std::string& hash) {
    if (directory.empty()) return false;
    // With the space, only a whole hash matches: "ab1" does not find a line starting "ab12 ".
    const QString wanted = QString::fromStdString(hash) + QLatin1Char(' ');
    for (const QString& line : StampLines(directory))
        if (line.startsWith(wanted)) return true;
    return false;
}

bool NoteRehearsed(const std::string& directory, const std::string& hash, const std::string& path, std::string& error) {
    if (directory.empty()) {
        error = "no record directory to keep the rehearsal's stamp in";
        return false;
    }
    QStringList lines = StampLines(directory);
    QString file_name = QString::fromStdString(path);
    // A newline in the path would split the stamp into two lines.
    file_name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lines.append(QString::fromStdString(hash) + QLatin1Char(' ') +
                 QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + file_name);
    // New stamps go last, so the oldest drop out first: of 501 lines, mid(1) keeps the last 500.
    if (lines.size() > kRehearsalStampsKept) lines = lines.mid(lines.size() - kRehearsalStampsKept);
    QDir().mkpath(QString::fromStdString(directory));
    // QSaveFile replaces the old file only at commit, so a failed write leaves the earlier stamps
    // whole.
    QSaveFile out(QDir(QString::fromStdString(directory)).filePath(QString::fromLatin1(kRehearsalStampsFile)));
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString().toStdString();
        return false;
    }
    out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // Fails after an earlier write error too, which is why write's own result is not checked.
    if (!out.commit()) {
        error = out.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace zmk7
