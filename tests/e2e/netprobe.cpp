// A program a technician might put on the controller's card: it opens a
// TCP connection to 127.0.0.1:PORT through Windows' sockets and says how
// that went. The end-to-end scripts run it in a Telnet session, where no
// port of the machine that simulates the controller may answer.
//
//   netprobe PORT     prints "connected" (exit code 0) or "failed N"
//                     with Windows' error number (exit code 1)

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>

namespace {

class Winsock {
public:
    Winsock() { ok_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~Winsock()
    {
        if (ok_)
            WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool ok() const { return ok_; }

private:
    WSADATA data_{};
    bool ok_ = false;
};

class Socket {
public:
    Socket() : s_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket()
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

} // namespace

int main(int argc, char** argv)
{
    const int port = argc == 2 ? std::atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        std::fputs("usage: netprobe PORT\n", stderr);
        return 2;
    }
    const Winsock winsock;
    if (!winsock.ok()) {
        std::printf("failed %d\n", WSAGetLastError());
        return 1;
    }
    const Socket s;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.get() == INVALID_SOCKET || connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::printf("failed %d\n", WSAGetLastError());
        return 1;
    }
    std::puts("connected");
    return 0;
}
