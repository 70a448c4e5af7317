#pragma once
// BrokenPipeSignal: how the program takes a write to a socket or pipe whose other end is gone (an X
// server killed, a peer that left, a child that ended): the write fails with EPIPE and its writer
// handles that, where SIGPIPE's default action would end the whole process, from whichever thread
// wrote. Libraries write to their sockets without MSG_NOSIGNAL (libX11 through XCB among them), so
// the signal is ignored process-wide.
//
// ignore() is called once from the program's entry, before any thread starts; the test programs of
// code that such a program runs call it too, so that they run that code as the program does. A
// child started later inherits the ignored signal unless its starter sets it back.

#include <signal.h>

namespace zorv {

class BrokenPipeSignal {
public:
    static void ignore() {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    }
};

}  // namespace zorv
