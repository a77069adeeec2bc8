// The pull server: our own HTTP server on POSIX sockets and poll, one thread per sink.
//
// A GET gets 200, "video/x-ms-asf", the ASF header and then the live data packets from the one
// holding the start of the next video key frame; a request with MMS-over-HTTP pragmas gets the
// same stream in $H / $D chunks (without "xPlayStrm=1": the header chunk alone). The writer copies
// each packet into the sink's ring (under the ring's lock) and wakes the thread through an
// eventfd: it never waits on a socket. Each client reads the ring at its own sequence number; one
// whose next packet arrived more than 2 s ago (or left the ring of 1024 packets) is dropped and
// counted, so a slow client slows neither the others nor the recording. Requests are bounded
// in size (8 KB), header count (64) and time (5 s): others get 400, at once when what came can
// no longer begin a valid request. Clients beyond the cap get 503. Connections still sending their
// request are bounded per peer address (4) and in all (64): beyond the first, the oldest of that
// address is closed, beyond the second the oldest of the address holding most (unless its request
// has come meanwhile), never the newest, so slow peers cannot lock viewers out. A
// client that half-closes after its request still gets the stream.
//
// Lifetime: the thread holds the server state; Close signals it and returns at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>

#include "wmHttp.h"
#include "wmStream.h"

namespace {

constexpr uint32_t kDefaultMaxClients = 50;
constexpr uint32_t kDefaultMaxPerAddress = 4;  // below the smallest cap: another address always gets in
constexpr size_t kRingPackets = 1024;
constexpr int64_t kClientLagMillis = 2000;  // how far behind the live stream a client may fall
constexpr int kSendBuffer = 64 * 1024;
constexpr int kMaxPending = 64;         // connections still sending their request
constexpr int kMaxPendingPerPeer = 4;   // of them from one address
constexpr int kAcceptsPerRound = 64;
constexpr int kListenBacklog = 256;
constexpr int64_t kRequestMillis = 5000;

int64_t now_ms() { return wmNowMillis(); }

struct Client {
    int fd = -1;
    uint32_t peer = 0;  // its IPv4 address
    bool requested = false;
    bool read_done = false;  // the client half-closed: nothing more to read
    bool counted = false;  // among the clients being served
    int64_t deadline = 0;  // for the request
    std::string request;
    wmHttpRequest parsed;
    bool header_sent = false;
    bool started = false;  // at a key packet
    bool first = false;    // the next packet is the one it starts at
    bool close_after = false;
    uint64_t next = 0;
    uint32_t chunk_seq = 0;
    std::vector<uint8_t> out;  // bytes being sent
    size_t out_at = 0;
    std::vector<uint8_t> packet;
};

// What the sink and its thread share.
struct Server {
    wmPacketRing ring{kRingPackets};
    int listen_fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> drop_all{false};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> max_clients{kDefaultMaxClients};
    std::atomic<uint32_t> max_per_address{kDefaultMaxPerAddress};
    std::atomic<uint32_t> clients{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> evicted{0};  // viewers whose slot went to another address

    ~Server() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void Wake() {
        uint64_t one = 1;
        ssize_t r = ::write(wake_fd, &one, sizeof one);
        (void)r;
    }
    void Run();

private:
    void accept_clients(std::list<Client>& list);
    // Closes the oldest connection still sending its request of peer while it has more than its
    // share of them, then of the address holding most while all hold more than the table.
    void make_room(std::list<Client>& list, uint32_t peer);
    static bool pending(const Client& c) { return c.fd >= 0 && !c.requested && !c.close_after; }
    void read_request(std::list<Client>& list, Client& c);
    // The server is full: frees the slot of the newest viewer of the address holding most when it
    // holds more than its share and more than peer would with the slot. False when none is freed.
    bool take_slot(std::list<Client>& list, uint32_t peer);
    // Fills c.out with what is due next; false when nothing is.
    bool refill(Client& c);
    bool lagging(const Client& c) const {
        int64_t arrived = ring.Arrived(c.next);
        return arrived < 0 || (arrived > 0 && now_ms() - arrived > kClientLagMillis);
    }
    void flush(Client& c);
    static void send_now(int fd, const char* text) {
        ssize_t r = ::send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)r;
    }
    std::vector<uint8_t> header_;
};

void Server::Run() {
    std::list<Client> list;
    std::vector<pollfd> fds;
    while (!stop.load()) {
        fds.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({listen_fd, POLLIN, 0});
        for (Client& c : list) {
            short events = c.requested ? 0 : POLLIN;
            if (!c.read_done) events |= POLLRDHUP;
            if (c.out_at < c.out.size()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        poll(fds.data(), nfds_t(fds.size()), 200);
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t r = ::read(wake_fd, &count, sizeof count);
            (void)r;
        }
        if (stop.load()) break;
        if (drop_all.exchange(false)) {
            for (Client& c : list) ::close(c.fd);
            list.clear();
            clients.store(0);
        }
        size_t i = 2;
        int64_t now = now_ms();
        for (auto it = list.begin(); it != list.end(); ++i) {
            Client& c = *it;
            short rev = i < fds.size() && fds[i].fd == c.fd ? fds[i].revents : 0;
            bool gone = rev & (POLLERR | POLLHUP | POLLNVAL);
            if (!c.requested && !gone) {
                if (rev & (POLLIN | POLLRDHUP)) read_request(list, c);
                if (!c.requested && !c.close_after && now > c.deadline) {
                    send_now(c.fd, "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                    c.close_after = true;
                }
            } else if (c.requested && (rev & POLLRDHUP)) {
                // The client has said all it will (a half-close); one that is gone altogether
                // shows when a send fails.
                c.read_done = true;
            }
            if (!gone && c.requested) flush(c);
            if (!gone && c.fd >= 0 && c.started && lagging(c)) {
                dropped.fetch_add(1);  // fallen behind: dropped, so that it slows nobody else
                gone = true;
            }
            if (c.fd < 0) gone = true;
            if (gone || (c.close_after && c.out_at >= c.out.size())) {
                if (c.fd >= 0) ::close(c.fd);
                if (c.counted) clients.fetch_sub(1);
                it = list.erase(it);
                continue;
            }
            ++it;
        }
        if (fds[1].revents & POLLIN) accept_clients(list);
    }
    for (Client& c : list) ::close(c.fd);
    clients.store(0);
}

void Server::accept_clients(std::list<Client>& list) {
    for (int n = 0; n < kAcceptsPerRound; ++n) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int on = 1, buffer = kSendBuffer;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A small send buffer: a client that stops reading shows as lag soon, not megabytes later.
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        Client c;
        c.fd = fd;
        c.peer = from.sin_addr.s_addr;
        c.deadline = now_ms() + kRequestMillis;
        list.push_back(std::move(c));
        read_request(list, list.back());  // a request that came with the connection is taken at once
        make_room(list, list.back().peer);
    }
}

void Server::make_room(std::list<Client>& list, uint32_t peer) {
    for (;;) {
        // Pending connections per address; beyond the table, the address holding most gives one up.
        std::unordered_map<uint32_t, int> counts;
        int total = 0;
        for (const Client& c : list)
            if (pending(c)) {
                ++counts[c.peer];
                ++total;
            }
        uint32_t from;
        if (counts[peer] > kMaxPendingPerPeer) {
            from = peer;
        } else if (total > kMaxPending) {
            auto most = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            from = most->first;
        } else {
            return;
        }
        for (auto it = list.begin(); it != list.end(); ++it) {  // its oldest
            if (!pending(*it) || it->peer != from) continue;
            read_request(list, *it);  // its request may have come meanwhile: then it stays
            if (pending(*it)) {
                ::close(it->fd);
                list.erase(it);
            }
            break;
        }
    }
}

void Server::read_request(std::list<Client>& list, Client& c) {
    char buffer[2048];
    bool end = false;  // the client half-closed (or closed)
    for (;;) {
        ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            end = true;
            break;
        }
        if (n < 0) break;
        c.request.append(buffer, size_t(n));
        if (c.request.size() > kWmHttpMaxRequest) break;
    }
    int r = wmParseHttpRequest(c.request.data(), c.request.size(), c.parsed);
    if (r == 0) {
        if (end) c.close_after = true;  // closed before its request was whole
        return;
    }
    c.read_done = end;
    if (r < 0) {
        send_now(c.fd, "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        c.close_after = true;
        return;
    }
    if (clients.load() >= max_clients.load() && !take_slot(list, c.peer)) {
        send_now(c.fd, "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        c.close_after = true;
        return;
    }
    clients.fetch_add(1);
    c.counted = true;
    c.requested = true;
    const char* type = !c.parsed.mmsh ? "video/x-ms-asf"
                       : c.parsed.play ? "application/x-mms-framed"
                                       : "application/vnd.ms.wms-hdr.asfv1";
    std::string head = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type +
                       "\r\nServer: wmrt\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";
    c.out.assign(head.begin(), head.end());
    c.out_at = 0;
    if (c.parsed.method == "HEAD") c.close_after = true;
}

bool Server::take_slot(std::list<Client>& list, uint32_t peer) {
    std::unordered_map<uint32_t, uint32_t> counts;
    for (const Client& c : list)
        if (c.counted && c.fd >= 0) ++counts[c.peer];
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    uint32_t share = max_per_address.load();
    if (most == counts.end() || most->second <= share || most->second <= counts[peer] + 1) return false;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->counted && it->fd >= 0 && it->peer == most->first) {
            ::close(it->fd);  // taken out of the list by the loop
            it->fd = -1;
            it->counted = false;
            clients.fetch_sub(1);
            evicted.fetch_add(1);
            return true;
        }
    return false;
}

bool Server::refill(Client& c) {
    if (c.close_after) return false;
    if (!c.header_sent) {
        if (!ring.Header(header_)) return false;
        c.out.clear();
        c.out_at = 0;
        if (c.parsed.mmsh) {
            uint8_t chunk[12];
            wmChunkHead(chunk, 'H', c.chunk_seq++, header_.size());
            c.out.insert(c.out.end(), chunk, chunk + 12);
        }
        c.out.insert(c.out.end(), header_.begin(), header_.end());
        c.header_sent = true;
        c.next = ring.Head();
        if (c.parsed.mmsh && !c.parsed.play) c.close_after = true;  // the header request
        return true;
    }
    if (!c.started) {
        uint64_t key;
        if (!ring.NextKey(c.next, &key)) {
            c.next = std::max(c.next, ring.Head());
            return false;
        }
        c.next = key;
        c.started = true;
        c.first = true;
    }
    uint64_t head = ring.Head();
    if (c.next >= head) return false;
    int64_t arrived = 0;
    if (!ring.Copy(c.next, c.packet, &arrived, c.first) || now_ms() - arrived > kClientLagMillis) {
        // Fallen behind: dropped, so that it slows nobody else.
        dropped.fetch_add(1);
        ::close(c.fd);
        c.fd = -1;
        return false;
    }
    ++c.next;
    c.first = false;
    c.out.clear();
    c.out_at = 0;
    if (c.parsed.mmsh) {
        uint8_t chunk[12];
        wmChunkHead(chunk, 'D', c.chunk_seq++, c.packet.size());
        c.out.insert(c.out.end(), chunk, chunk + 12);
    }
    c.out.insert(c.out.end(), c.packet.begin(), c.packet.end());
    return true;
}

void Server::flush(Client& c) {
    for (int rounds = 0; rounds < 64 && c.fd >= 0; ++rounds) {
        if (c.out_at >= c.out.size() && !refill(c)) {
            if (ended.load() && c.header_sent && c.fd >= 0 && c.next >= ring.Head() && !c.close_after) {
                if (c.parsed.mmsh) {
                    uint8_t chunk[12];
                    wmChunkHead(chunk, 'E', c.chunk_seq++, 0);
                    c.out.assign(chunk, chunk + 8);
                    c.out_at = 0;
                }
                c.close_after = true;
                continue;
            }
            return;
        }
        if (c.fd < 0) return;
        ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ::close(c.fd);
                c.fd = -1;
            }
            return;
        }
        c.out_at += size_t(n);
        if (c.out_at < c.out.size()) return;
    }
}

// The address to bind: host when it is one of this machine's addresses, else every interface.
sockaddr_in bind_address(const std::string& host) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (host.empty()) return any;
    in_addr wanted{};
    if (host == "localhost") wanted.s_addr = htonl(INADDR_LOOPBACK);
    else if (inet_pton(AF_INET, host.c_str(), &wanted) != 1) {
        // A name: this machine's own name resolves through its hosts file; nothing else is asked.
        char self[256] = {};
        if (gethostname(self, sizeof self - 1) != 0 || host != self) return any;
        addrinfo hints{}, *list = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_ADDRCONFIG;
        if (getaddrinfo(self, nullptr, &hints, &list) != 0 || !list) return any;
        wanted = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
    }
    if ((ntohl(wanted.s_addr) >> 24) == 127) {
        any.sin_addr = wanted;
        return any;
    }
    ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0) return any;
    for (ifaddrs* i = ifs; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
            any.sin_addr = wanted;
            break;
        }
    freeifaddrs(ifs);
    return any;
}

class NetworkSink final : public wmObject<IWMWriterNetworkSink>, public wmStreamSink {
public:
    wm_result LastError() override { return failed_.load(); }

    wm_result SetMaximumClients(uint32_t count) override {
        if (count < 5 || count > 50) return WM_E_INVALIDARG;
        max_clients_ = count;
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_) server_->max_clients = count;
        return WM_S_OK;
    }
    wm_result SetMaximumClientsPerAddress(uint32_t count) override {
        if (count < 1 || count > 50) return WM_E_INVALIDARG;
        max_per_address_ = count;
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_) server_->max_per_address = count;
        return WM_S_OK;
    }
    wm_result GetMaximumClientsPerAddress(uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        *count = max_per_address_.load();
        return WM_S_OK;
    }
    wm_result GetMaximumClients(uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        *count = max_clients_.load();
        return WM_S_OK;
    }
    wm_result SetNetworkAddress(const char* host) override {
        std::lock_guard<std::mutex> lock(mutex_);
        host_ = host ? host : "";
        return WM_S_OK;
    }

    wm_result Open(uint32_t* port) override {
        if (!port) return WM_E_POINTER;
        if (*port > 65535) return WM_E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        if (server_) return WM_E_INVALID_REQUEST;
        auto server = std::make_shared<Server>();
        server->max_clients = max_clients_.load();
        server->max_per_address = max_per_address_.load();
        server->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        server->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (server->listen_fd < 0 || server->wake_fd < 0) return WM_E_FAIL;
        int on = 1;
        setsockopt(server->listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = bind_address(host_);
        address.sin_port = htons(uint16_t(*port));
        if (::bind(server->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return errno == EADDRINUSE || errno == EACCES ? WM_E_PORT_IN_USE : WM_E_FAIL;
        if (::listen(server->listen_fd, kListenBacklog) != 0) return WM_E_PORT_IN_USE;
        socklen_t length = sizeof address;
        getsockname(server->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        *port = ntohs(address.sin_port);
        server_ = server;
        if (!header_.empty()) server_->ring.SetHeader(header_.data(), header_.size());
        std::thread([server] {
            pthread_setname_np(pthread_self(), "wmrt-pull");
            server->Run();
        }).detach();
        return WM_S_OK;
    }

    wm_result GetClientCount(uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *count = server_ ? server_->clients.load() : 0;
        return WM_S_OK;
    }
    wm_result GetDroppedClientCount(uint64_t* count) override {
        if (!count) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *count = server_ ? server_->dropped.load() : 0;
        return WM_S_OK;
    }
    wm_result Disconnect() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_) return WM_E_INVALID_REQUEST;
        server_->drop_all = true;
        server_->Wake();
        return WM_S_OK;
    }
    wm_result Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_) return WM_S_OK;
        server_->stop = true;
        server_->Wake();
        server_.reset();
        return WM_S_OK;
    }

    // From the writer, under its sink lock.
    void StreamHeader(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        header_.assign(data, data + size);
        if (server_) {
            server_->ring.SetHeader(data, size);
            server_->Wake();
        }
    }
    void StreamPacket(const uint8_t* data, size_t size, const uint8_t* start) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_) return;
        server_->ring.Put(data, size, start);
        server_->Wake();
    }
    void StreamEnd() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!server_) return;
        server_->ended = true;
        server_->Wake();
    }
    // The stream ends for the clients; the failure stays for LastError.
    void StreamFailed(wm_result result) override {
        wm_result none = WM_S_OK;
        failed_.compare_exchange_strong(none, result);
        StreamEnd();
    }

private:
    ~NetworkSink() override { Close(); }

    std::mutex mutex_;
    std::shared_ptr<Server> server_;
    std::string host_;
    std::vector<uint8_t> header_;
    std::atomic<uint32_t> max_clients_{kDefaultMaxClients};
    std::atomic<wm_result> failed_{WM_S_OK};
    std::atomic<uint32_t> max_per_address_{kDefaultMaxPerAddress};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wm_result WMCreateWriterNetworkSink(IWMWriterNetworkSink** out) {
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new NetworkSink();
    return WM_S_OK;
}
