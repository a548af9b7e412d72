#pragma once

#include <QString>

namespace vyr
{

// The "exitifopened" toggle. Reads and removes the pid file at `path`; when it names a running
// vyr_clock other than this process, ends that copy with SIGTERM and returns true, so the caller
// ends with status 0 without writing anything. Otherwise (no file, no number from 1 to
// 2147483647, a dead process or another program) records this process's pid in the file, creating
// or truncating it, and returns false. Prints its messages as plain lines on standard output;
// the directory is never created.
bool closeRunningCopyOrRecordSelf(const QString &path);

} // namespace vyr
