#pragma once

class QProcess;

// Lets go of a process object without waiting for its process: the object is deleted once
// the process has ended. Deleting a QProcess whose process still runs (a kill that failed)
// would block the calling thread for up to 30 s.
void release_process(QProcess* process);
