// rfb_ard_login_tool PORT USER PASSWORD: connects the VNC client to 127.0.0.1:PORT with that account
// and prints "connected NAME WxH" or "disconnected REASON". Driven by tests/support/rfb/ard_server.py.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "ZorvShared/Viewers/RFBClient.hpp"

using namespace zorv;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rfb_ard_login_tool PORT USER PASSWORD\n");
        return 2;
    }
    boost::asio::io_context io;
    ConnectionProfile profile;
    profile.kind = ConnectionProfile::Kind::vnc;
    profile.host = "127.0.0.1";
    profile.port = std::atoi(argv[1]);
    profile.username = argv[2];
    ConnectionCredential credential;
    credential.vncPassword = SecretBytes(argv[3]);
    auto client = RFBClient::create(io.get_executor(), std::make_shared<SystemClock>(), profile, credential);
    std::string line;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            auto result = co_await client->connect();
            if (result)
                line = "connected " + client->serverName() + " " + std::to_string(client->width()) + "x" +
                       std::to_string(client->height());
            else
                line = "disconnected " + result.error().description();
            co_await client->disconnect();
            io.stop();
        },
        boost::asio::detached);
    io.run();
    std::cout << line << std::endl;
    return 0;
}
