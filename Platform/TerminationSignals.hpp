#pragma once
// TerminationSignals: turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C, the terminal
// closing) into a readable byte on a pipe, so that the program's event loop quits in order, as it
// does for a quit from its menu, instead of dying in the middle of a write.
//
// install() is called once, from the program's entry; the handler only writes one byte
// (async-signal-safe). The event loop watches readFd() and calls drain() when it is readable.

namespace zorv {

class TerminationSignals {
public:
    // Returns the pipe's read end, or -1 when the pipe could not be made (the signals then keep
    // their default action).
    static int install();
    static int readFd();
    // Empties the pipe; true when at least one signal arrived.
    static bool drain();
};

}  // namespace zorv
