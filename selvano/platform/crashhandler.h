#pragma once

#include <QString>

// Writes a small text dump when the process dies of a fatal signal (segmentation fault, bus error,
// illegal instruction, arithmetic fault, abort): the signal and a backtrace, nothing of the memory.
// The dump is "crash-<pid>-<seconds since epoch>.txt" in dumpDir; the signal's default action then
// ends the process as usual. Installed once, first thing in main.
void installCrashHandler(const QString &dumpDir);
