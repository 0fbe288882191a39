#pragma once

#include <QString>

class QIODevice;
class QSaveFile;

// Why a file could not be written, said in Korean for the user: a full disk, a folder that
// cannot be written to, or (when the system's text tells neither) both possibilities. The
// system's own text follows on the next line.
enum class WriteStage {
    Create,  // the file could not even be created
    Write,   // writing or finishing it failed
};

QString write_failure_text(WriteStage stage, const QString& path, const QString& system_text);

// True when the system's text (or SQLite's) says that the disk or the allowed file size is full.
bool says_disk_full(const QString& system_text);
// True when it says that the folder is missing, read-only or not ours to write.
bool says_folder_unwritable(const QString& system_text);

// Writes all of data, going on after a short write: the system tells why a write fell short
// only on the next attempt, so this leaves the device's error text set to the real reason.
bool write_fully(QIODevice& out, const char* data, qint64 size);

// Flushes what the file still buffers, then commits. QSaveFile's commit alone takes a failed
// last flush for success and leaves a cut-off file in place of the old one.
bool commit_fully(QSaveFile& file);
