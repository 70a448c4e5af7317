// What the crash handler writes for its owners: the prepared bytes, the wait for the answer to the
// last request, nothing once disarmed, and no SIGPIPE when the other end is gone.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Platform/FatalSignalCleanup.hpp"

namespace zorv {
namespace {

struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~SocketPair() {
        if (ours >= 0) ::close(ours);
        if (theirs >= 0) ::close(theirs);
    }
    std::string readAvailable() const {
        std::string out;
        char buffer[256];
        for (ssize_t n; (n = ::recv(theirs, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, n);
        return out;
    }
};

TEST(FatalSignalCleanup, WritesWhatIsArmedAndWaitsForTheAnswer) {
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    FatalSignalCleanup::Slot slot;
    ASSERT_TRUE(slot.valid());

    // Armed without an answer to wait for: the bytes go out as they are.
    FatalSignalCleanup::Payload payload;
    payload.fd = pair.ours;
    payload.bytes = "restore";
    slot.arm(payload);
    FatalSignalCleanup::runFromSignalHandler();
    EXPECT_EQ(pair.readAvailable(), "restore");

    // Waiting for the answer: packets before it (an error, an event) are read past.
    std::string noise(8, '\0'), answer(8, '\0');
    answer[0] = 1;
    ASSERT_EQ(::send(pair.theirs, (noise + answer).data(), 16, 0), 16);
    payload.bytes = "again";
    payload.replyType = 1;
    payload.packetSize = 8;
    slot.arm(payload);
    FatalSignalCleanup::runFromSignalHandler();
    EXPECT_EQ(pair.readAvailable(), "again");
    char left = 0;
    EXPECT_LT(::recv(pair.ours, &left, 1, MSG_DONTWAIT), 0);  // both packets were taken

    // Disarmed: nothing.
    slot.disarm();
    FatalSignalCleanup::runFromSignalHandler();
    EXPECT_EQ(pair.readAvailable(), "");
}

TEST(FatalSignalCleanup, APeerThatIsGoneRaisesNoSigpipe) {
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    ::close(pair.theirs);
    pair.theirs = -1;
    FatalSignalCleanup::Slot slot;
    FatalSignalCleanup::Payload payload;
    payload.fd = pair.ours;
    payload.bytes = std::string(1 << 16, 'x');
    payload.replyType = 1;
    slot.arm(payload);
    FatalSignalCleanup::runFromSignalHandler();  // would end the test program with SIGPIPE
    SUCCEED();
}

}  // namespace
}  // namespace zorv
