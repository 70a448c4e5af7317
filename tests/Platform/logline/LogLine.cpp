// A program that logs one line through the logger and ends: the logger tests start it with the
// standard error and environment of each case and look where the line went.

#include "Platform/Logger.hpp"

int main() {
    zorv::Logger("com.zorv.remote.test", "output")
        .notice("one line from {}", zorv::pub("the log-line program"));
    return 0;
}
