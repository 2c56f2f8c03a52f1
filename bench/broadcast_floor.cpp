// The floor kitecast is measured against: the least a program can do to broadcast a
// 28-byte datagram. It opens a UDP socket, enables broadcast and sends 28 zero bytes
// to 255.255.255.255 port 1111. Run it only inside a network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 2;
    const int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) return 5;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1111);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const unsigned char packet[28] = {};
    sendto(s, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
    return 0;
}
