#pragma once
// XDisplayConnection: one Xlib connection that outlives its X server. Xlib's own answer to a
// connection that breaks (the server ended or was killed) is to end the whole process, from
// whichever thread noticed, while the program's other threads still run. A connection opened here
// only marks itself lost: Xlib drops every later request on it and answers every later query with
// a failure, so its owner may keep calling until it looks at lost() and stops.
//
// Every Xlib connection of the program is opened through here: the process-wide handler this
// installs returns instead of exiting for a connection opened here, and a connection without its
// own loss handler would still end the process. Any other connection (a library's own, such as
// Qt's) gets the handler that was in place before.
//
// Closing a connection waits for its server to take what was sent on it, a moment at most: a server
// that does not answer by then (stopped, hung) is cut off (cutOff()) and the close waits no longer;
// what it had not read yet is lost to it (a server drops a client that went before it read the
// rest). Connections to a server that did not answer one close a moment ago close at once.
//
// Movable, not copyable; closes the connection when destroyed. lost() may be read from any thread.

#include <chrono>
#include <memory>
#include <string>

struct _XDisplay;

namespace zorv::x11 {

class XDisplayConnection {
public:
    XDisplayConnection();
    // Connects to the display ("" means $DISPLAY); an empty connection when no server answers. A
    // server that stands still (stopped, hung) holds up this thread until it answers, and no other.
    static XDisplayConnection open(const std::string& name);
    // Makes this class's answer to a broken connection the process's again where a library put
    // its own in its place since (Qt's xcb platform, made after a connection of ours); open() does
    // so too. The library's own connections still get the library's answer.
    static void claimIoErrorHandler();
    ~XDisplayConnection();
    XDisplayConnection(XDisplayConnection&& other) noexcept;
    XDisplayConnection& operator=(XDisplayConnection&& other) noexcept;
    XDisplayConnection(const XDisplayConnection&) = delete;
    XDisplayConnection& operator=(const XDisplayConnection&) = delete;

    _XDisplay* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }
    // Whether the server went away; a lost connection never comes back.
    bool lost() const;
    // The display's name as Xlib resolved it (":1"); empty when empty.
    std::string name() const;
    // The connection's descriptor, to wait on for its events (and for its loss); -1 when empty.
    int fd() const;
    // Reads what the server sent (events, or the end of the connection); false once it is lost.
    bool pump();
    // Cuts the connection off under Xlib, from any thread, as if the server had gone: a call waiting
    // on a server that stopped answering fails at once, as does every later one, and closing the
    // connection then waits for nothing. Not reported as a loss. The server frees what the
    // connection held, as for any client that went.
    void cutOff();
    // Whether cutOff() was called.
    bool wasCutOff() const;
    // Waits up to `limit` for the server to have handled every request sent so far: true once it
    // has. One that has not answered by then is cut off (cutOff()). False at once for a connection
    // already lost or cut off.
    bool syncWithin(std::chrono::milliseconds limit);
    // Closes the connection now (see above: a server that does not answer holds it a moment at most).
    void reset();

    // How long closing a connection waits for its server: far longer than a live server takes, even
    // on a loaded machine.
    static constexpr std::chrono::milliseconds kCloseWait{250};
    // How long a call the runtime makes waits for the server's answer (a new connection, a monitor,
    // a curtain): far longer than a live server takes, even on a loaded machine; a server that does
    // not answer holds the caller this long, once.
    static constexpr std::chrono::milliseconds kAnswerWait{2000};

private:
    struct Loss;
    static void markLost(_XDisplay* display, void* loss);
    _XDisplay* display_ = nullptr;
    std::unique_ptr<Loss> loss_;
};

}  // namespace zorv::x11
