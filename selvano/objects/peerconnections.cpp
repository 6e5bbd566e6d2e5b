#include "objects/peerconnections.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>

int shutDownConnectionsTo(const QHostAddress &peer, quint16 port)
{
    // The descriptors this process has open, as the kernel lists them.
    DIR *fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return 0;
    const int listing = ::dirfd(fds);
    int count = 0;
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == listing)
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&address), &addressLength) != 0)
            continue;  // not connected (a listener, a connection under way)
        quint16 peerPort = 0;
        if (address.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
        else if (address.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
        else
            continue;
        if (peerPort != port ||
            !QHostAddress(reinterpret_cast<const sockaddr *>(&address)).isEqual(peer, QHostAddress::TolerantConversion))
            continue;
        // Only a connection with bytes waiting unread can hold the thread. A silent one, or an idle
        // one, leaves it free to see the abort, and shutting it would only have Qt send its
        // request again.
        int waiting = 0;
        if (::ioctl(int(fd), SIOCINQ, &waiting) != 0 || waiting <= 0)
            continue;
        if (::shutdown(int(fd), SHUT_RDWR) == 0)
            ++count;
    }
    ::closedir(fds);
    return count;
}
