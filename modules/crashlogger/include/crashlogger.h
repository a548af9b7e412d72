#pragma once

// Arms the crash logger for the rest of the process's life: from then on SIGSEGV, SIGABRT,
// SIGFPE and the runtime's terminate handler (an uncaught exception, or std::terminate() with
// none pending) write a report with the reason and a symbolised backtrace of the failing thread
// to standard error and end the process through SIGABRT's default action (a core dump where the
// system allows one). Nothing disarms it.
//
// Call it once, first thing in main(), before any other thread starts: the report's alternate
// signal stack belongs to the calling thread, and whether the report is coloured is decided
// here, once, from whether standard error is a terminal. The previous terminate handler and the
// previous dispositions of the three signals are dropped.
void initCrashlogger();
