#include "common/write_failure.h"

#include <QIODevice>
#include <QSaveFile>
#include <QtGlobal>

#include <cerrno>
#include <initializer_list>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The texts Qt gives for these system error codes: what a failed file operation reports.
bool matches_any(const QString& text, std::initializer_list<int> codes)
{
    for (int code : codes)
        if (text.contains(qt_error_string(code), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

bool says_disk_full(const QString& text)
{
    if (text.contains(QLatin1String("database or disk is full"), Qt::CaseInsensitive))
        return true;
#ifdef Q_OS_WIN
    return matches_any(text, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_FILE_TOO_LARGE});
#else
    return matches_any(text, {ENOSPC, EDQUOT, EFBIG});
#endif
}

bool says_folder_unwritable(const QString& text)
{
    if (text.contains(QLatin1String("attempt to write a readonly database"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("unable to open database file"), Qt::CaseInsensitive))
        return true;
#ifdef Q_OS_WIN
    return matches_any(text, {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_WRITE_PROTECT});
#else
    return matches_any(text, {EACCES, EPERM, EROFS, ENOENT, ENOTDIR});
#endif
}

QString write_failure_text(WriteStage stage, const QString& path, const QString& system_text)
{
    QString lead;
    if (says_disk_full(system_text))
        lead = QStringLiteral("디스크 공간이 부족하여 파일을 저장할 수 없습니다");
    else if (says_folder_unwritable(system_text) || stage == WriteStage::Create)
        lead = QStringLiteral("폴더에 파일을 쓸 수 없습니다 (폴더가 없거나 쓰기 권한이 없습니다)");
    else
        lead = QStringLiteral("파일을 저장할 수 없습니다 (디스크가 가득 찼거나 폴더에 쓸 수 없습니다)");
    QString out = path.isEmpty() ? lead : lead + QStringLiteral(": ") + path;
    if (!system_text.isEmpty())
        out += QLatin1Char('\n') + system_text;
    return out;
}

bool write_fully(QIODevice& out, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = out.write(data + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool commit_fully(QSaveFile& file)
{
    // A flush that fell short is tried once more: that attempt either writes the rest or
    // fails with the system's reason. Without a commit the temporary file is dropped and the
    // old one stays.
    if (!file.flush() && !file.flush())
        return false;
    return file.commit();
}
