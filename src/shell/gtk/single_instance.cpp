#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/gtk/thread_order.h"

namespace velna::shell::gtk {
namespace {

constexpr char kMagic[4] = {'V', 'L', 'S', 'I'};
constexpr unsigned char kVersion = 1;
constexpr std::size_t kHeaderBytes = 9;  // magic, version, body length
constexpr char kAck = 0x06;
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A peer gets this long to deliver its whole message; a later process sends
// it in one write right after connecting, so only a broken peer needs more.
constexpr guint kPeerTimeoutMs = 5000;
// Bounds the descriptors and buffers that misbehaving peers can pin at once.
constexpr std::size_t kMaxPeers = 64;

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Error failure(const std::string& what, int err) {
    return Error{"single instance: " + what + ": " + g_strerror(err)};
}

Error failure(const std::string& what) { return Error{"single instance: " + what}; }

void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

uint32_t get_u32(std::string_view in, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The per-identifier folder, held open so that every later file operation
// happens inside the folder that was checked, whatever its path becomes.
struct Place {
    Fd dir;
    std::string path;
};

Result<Place> open_private_dir(const std::string& base, const std::string& identifier) {
    if (!detail::is_valid_identifier(identifier))
        return failure("invalid application identifier \"" + identifier + "\"");
    if (base.empty() || base.front() != '/') return failure("no usable runtime folder");
    // GLib's fallback for a missing XDG_RUNTIME_DIR may not exist yet.
    g_mkdir_with_parents(base.c_str(), 0700);
    Place place;
    place.path = base + "/" + identifier;
    if (mkdir(place.path.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot create " + place.path, errno);
    place.dir = Fd(open(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!place.dir) return failure("cannot open folder " + place.path, errno);
    struct stat st {};
    if (fstat(place.dir.get(), &st) != 0) return failure("cannot inspect " + place.path, errno);
    if (st.st_uid != geteuid()) return failure("folder " + place.path + " belongs to another user");
    if ((st.st_mode & 077) != 0 && fchmod(place.dir.get(), 0700) != 0)
        return failure("cannot make " + place.path + " private", errno);
    return place;
}

// A socket path must fit in sun_path; when the folder's path is too long, the
// folder is reached through this process's descriptor of it instead.
sockaddr_un socket_address(const Place& place) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = place.path + "/" + kSocketName;
    if (path.size() >= sizeof(addr.sun_path))
        path = "/proc/self/fd/" + std::to_string(place.dir.get()) + "/" + kSocketName;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

enum class LockState { Taken, Busy };

Result<LockState> try_lock(const Place& place, Fd& lock) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!lock) {
            lock = Fd(openat(place.dir.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!lock) return failure("cannot open the lock file in " + place.path, errno);
        }
        if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return LockState::Busy;
            return failure("cannot lock " + place.path + "/" + kLockName, errno);
        }
        // A lock on a file that was removed or replaced since it was opened
        // would not exclude a process that opens the file now at that name.
        struct stat held {}, current {};
        if (fstat(lock.get(), &held) == 0 &&
            fstatat(place.dir.get(), kLockName, &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino)
            return LockState::Taken;
        lock.reset();
    }
    return failure("the lock file in " + place.path + " keeps being replaced");
}

Result<Fd> listen_on(const Place& place) {
    // Only a process that holds the lock gets here, so whatever socket file
    // exists was left by a process that died without removing it.
    if (unlinkat(place.dir.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return failure("cannot remove the stale socket in " + place.path, errno);
    Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return failure("cannot create a socket", errno);
    sockaddr_un addr = socket_address(place);
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return failure("cannot bind the socket in " + place.path, errno);
    if (listen(sock.get(), SOMAXCONN) != 0) return failure("cannot listen", errno);
    return sock;
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let the next call report the error
    }
}

enum class Attempt { NotListening, Acknowledged, Dropped, TimedOut };

Result<Attempt> hand_over(const Place& place, const std::string& message, Clock::time_point deadline) {
    Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return failure("cannot create a socket", errno);
    sockaddr_un addr = socket_address(place);
    if (connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // No socket yet, a stale one, or a full backlog: the winner of the
        // lock is still binding or busy, or has just died.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR)
            return Attempt::NotListening;
        if (errno != EINPROGRESS) return failure("cannot connect to the running instance", errno);
        if (!wait_for(sock.get(), POLLOUT, deadline)) return Attempt::TimedOut;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Attempt::NotListening;
    }
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != geteuid())
        return failure("the process listening in " + place.path + " is not this user's");

    std::size_t sent = 0;
    while (sent < message.size()) {
        ssize_t n = send(sock.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_for(sock.get(), POLLOUT, deadline)) return Attempt::TimedOut;
        } else {
            return Attempt::Dropped;
        }
    }
    for (;;) {
        if (!wait_for(sock.get(), POLLIN, deadline)) return Attempt::TimedOut;
        char ack = 0;
        ssize_t n = recv(sock.get(), &ack, 1, 0);
        if (n == 1) return ack == kAck ? Attempt::Acknowledged : Attempt::Dropped;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return Attempt::Dropped;
    }
}

void destroy_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

struct SingleInstance::Impl {
    struct Peer {
        Impl* owner = nullptr;
        Fd fd;
        std::string received;
        GSource* io = nullptr;
        GSource* timer = nullptr;
    };

    // What the service thread hands to the main loop: the handler, the
    // hand-overs that came before there was one, and whether the claim has
    // been given up. Shared with the callbacks queued on the main loop, which
    // may run after the claim is gone.
    struct Delivery {
        std::mutex mutex;
        Handler handler;
        std::vector<detail::Handover> waiting;
        bool released = false;
    };

    Place place;
    Fd lock;
    Fd listener;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    // Later processes are served on a thread of their own, with its own main
    // context: the first process's main loop may be held for a long while by
    // its setup (web engine, windows, tray on a loaded machine at logon), and
    // a later process must not wait for it.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread service;
    GSource* accept_source = nullptr;
    std::map<int, std::unique_ptr<Peer>> peers;

    ~Impl() { release(); }

    // Service thread start; called once, by the claim.
    void serve_in_background() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        accept_source = g_unix_fd_source_new(listener.get(), G_IO_IN);
        g_source_set_callback(accept_source, G_SOURCE_FUNC(on_accept), this, nullptr);
        g_source_attach(accept_source, context);
        service = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }

    void start(Handler h) {
        std::vector<detail::Handover> waiting;
        {
            std::lock_guard guard(delivery->mutex);
            if (delivery->released) return;
            delivery->handler = std::move(h);
            waiting.swap(delivery->waiting);
        }
        for (auto& message : waiting) hand_to_main_loop(std::move(message));
    }

    void release() {
        {
            std::lock_guard guard(delivery->mutex);
            delivery->released = true;
            delivery->handler = nullptr;
            delivery->waiting.clear();
        }
        if (service.joinable()) {
            // Through the service's own context: a quit asked for before its
            // loop has started running would be lost, and the join would wait
            // for ever.
            g_main_context_invoke(
                context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
            service.join();
        }
        // The service thread has ended: its sources are this thread's now.
        destroy_source(accept_source);
        for (auto& [fd, peer] : peers) {
            destroy_source(peer->io);
            destroy_source(peer->timer);
        }
        peers.clear();
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
        loop = nullptr;
        context = nullptr;
        // The socket file goes while the lock is still held, so it can never
        // be the socket of a process that takes the lock after us.
        if (listener && place.dir) unlinkat(place.dir.get(), kSocketName, 0);
        listener.reset();
        lock.reset();
        place.dir.reset();
    }

    void accept_peers() {
        for (;;) {
            Fd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
                continue;
            if (peers.size() >= kMaxPeers) continue;
            auto peer = std::make_unique<Peer>();
            peer->owner = this;
            peer->io = g_unix_fd_source_new(fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
            g_source_set_callback(peer->io, G_SOURCE_FUNC(on_peer_readable), peer.get(), nullptr);
            g_source_attach(peer->io, context);
            peer->timer = g_timeout_source_new(kPeerTimeoutMs);
            g_source_set_callback(peer->timer, on_peer_timeout, peer.get(), nullptr);
            g_source_attach(peer->timer, context);
            int key = fd.get();
            peer->fd = std::move(fd);
            peers[key] = std::move(peer);
        }
    }

    void drop(Peer* peer) {
        destroy_source(peer->io);
        destroy_source(peer->timer);
        peers.erase(peer->fd.get());
    }

    // Reads what the peer has sent so far. Returns false once the peer is
    // finished with, either served or dropped.
    bool read_peer(Peer* peer) {
        char chunk[65536];
        for (;;) {
            ssize_t n = recv(peer->fd.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) {
                drop(peer);
                return false;
            }
            peer->received.append(chunk, static_cast<std::size_t>(n));
            detail::Handover message;
            switch (detail::decode_handover(peer->received, message)) {
            case detail::DecodeStatus::NeedMore:
                continue;
            case detail::DecodeStatus::Malformed:
                drop(peer);
                return false;
            case detail::DecodeStatus::Complete:
                serve(peer, std::move(message));
                return false;
            }
        }
    }

    // Service thread: the later process gets its acknowledgement at once and
    // ends; its arguments reach the handler when the main loop is free.
    void serve(Peer* peer, detail::Handover message) {
        bool acknowledged = send(peer->fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        drop(peer);
        // Only a process that got its acknowledgement ends quietly; one that
        // gave up already reported a failure, so it is not acted upon.
        if (!acknowledged) return;
        {
            std::lock_guard guard(delivery->mutex);
            if (delivery->released) return;
            if (!delivery->handler) {
                delivery->waiting.push_back(std::move(message));
                return;
            }
        }
        hand_to_main_loop(std::move(message));
    }

    struct Queued {
        std::shared_ptr<Delivery> delivery;
        detail::Handover message;
    };

    // Runs the handler with `message` on the thread of the default main
    // context, in the order the hand-overs came. Always through the loop,
    // never at once: a hand-over that came during the start-up is acted on
    // once the loop runs, after what the loop was given to do first (the
    // setup that builds the windows the handler looks for).
    void hand_to_main_loop(detail::Handover message) {
        auto* queued = new Queued{delivery, std::move(message)};
        handed_over(queued);
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, on_main_loop, queued, [](gpointer data) { delete static_cast<Queued*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    static gboolean on_main_loop(gpointer data) {
        auto* queued = static_cast<Queued*>(data);
        taken_over(queued);
        Handler run;
        {
            std::lock_guard guard(queued->delivery->mutex);
            if (queued->delivery->released) return G_SOURCE_REMOVE;
            // A copy, because the handler may release or destroy the claim.
            run = queued->delivery->handler;
        }
        if (!run) return G_SOURCE_REMOVE;
        try {
            run(std::move(queued->message.args), std::move(queued->message.cwd));
        } catch (...) {
            // Nothing may unwind through the GLib dispatch.
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_accept(gint, GIOCondition, gpointer self) {
        static_cast<Impl*>(self)->accept_peers();
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_peer_readable(gint, GIOCondition, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        return peer->owner->read_peer(peer) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static gboolean on_peer_timeout(gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        peer->owner->drop(peer);
        return G_SOURCE_REMOVE;
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;
void SingleInstance::start(Handler handler) { impl_->start(std::move(handler)); }
void SingleInstance::release() { impl_->release(); }

ClaimResult claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                  const std::string& cwd, std::chrono::milliseconds timeout) {
    const char* runtime = g_get_user_runtime_dir();
    return detail::claim_in(runtime != nullptr ? runtime : "", identifier, args, cwd, timeout);
}

namespace detail {

bool is_valid_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 255) return false;
    bool element_empty = true;
    for (char c : identifier) {
        if (c == '.') {
            if (element_empty) return false;
            element_empty = true;
        } else if (g_ascii_isalnum(c) || c == '-' || c == '_') {
            element_empty = false;
        } else {
            return false;
        }
    }
    return !element_empty;
}

std::optional<std::string> encode_handover(const std::vector<std::string>& args, const std::string& cwd) {
    std::size_t size = kHeaderBytes + 4 + 4 + cwd.size();
    if (size > kMaxHandoverBytes) return std::nullopt;
    for (const auto& arg : args) {
        size += 4 + arg.size();
        if (size > kMaxHandoverBytes) return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    out.append(kMagic, sizeof kMagic);
    out.push_back(static_cast<char>(kVersion));
    put_u32(out, static_cast<uint32_t>(size - kHeaderBytes));
    put_u32(out, static_cast<uint32_t>(args.size()));
    for (const auto& arg : args) {
        put_u32(out, static_cast<uint32_t>(arg.size()));
        out += arg;
    }
    put_u32(out, static_cast<uint32_t>(cwd.size()));
    out += cwd;
    return out;
}

DecodeStatus decode_handover(std::string_view bytes, Handover& out) {
    if (bytes.empty()) return DecodeStatus::NeedMore;
    if (std::memcmp(bytes.data(), kMagic, std::min(bytes.size(), sizeof kMagic)) != 0)
        return DecodeStatus::Malformed;
    if (bytes.size() <= 4) return DecodeStatus::NeedMore;
    if (static_cast<unsigned char>(bytes[4]) != kVersion) return DecodeStatus::Malformed;
    if (bytes.size() < kHeaderBytes) return DecodeStatus::NeedMore;
    const std::size_t body = get_u32(bytes, 5);
    if (body < 8 || body > kMaxHandoverBytes - kHeaderBytes) return DecodeStatus::Malformed;
    if (bytes.size() < kHeaderBytes + body) return DecodeStatus::NeedMore;
    if (bytes.size() > kHeaderBytes + body) return DecodeStatus::Malformed;

    std::size_t at = kHeaderBytes;
    const std::size_t end = bytes.size();
    auto read_string = [&](std::string& s) {
        if (end - at < 4) return false;
        const std::size_t len = get_u32(bytes, at);
        at += 4;
        if (end - at < len) return false;
        s.assign(bytes.substr(at, len));
        at += len;
        return true;
    };
    const std::size_t count = get_u32(bytes, at);
    at += 4;
    // Every argument takes at least its length field.
    if (count > (end - at) / 4) return DecodeStatus::Malformed;
    Handover result;
    result.args.resize(count);
    for (auto& arg : result.args)
        if (!read_string(arg)) return DecodeStatus::Malformed;
    if (!read_string(result.cwd) || at != end) return DecodeStatus::Malformed;
    out = std::move(result);
    return DecodeStatus::Complete;
}

ClaimResult claim_in(const std::string& base_dir, const std::string& identifier,
                     const std::vector<std::string>& args, const std::string& cwd,
                     std::chrono::milliseconds timeout) {
    auto message = encode_handover(args, cwd);
    if (!message) return failure("the argument list is too long to hand over");
    auto opened = open_private_dir(base_dir, identifier);
    if (!opened) return opened.error();
    Place& place = opened.value();

    const auto deadline = Clock::now() + timeout;
    auto pause = std::chrono::milliseconds(2);
    Fd lock;
    for (;;) {
        // The lock is tried again on every round: the first process may have
        // died or given up its claim while this one was waiting.
        auto locked = try_lock(place, lock);
        if (!locked) return locked.error();
        if (locked.value() == LockState::Taken) {
            auto listener = listen_on(place);
            if (!listener) return listener.error();
            auto impl = std::make_unique<SingleInstance::Impl>();
            impl->place = std::move(place);
            impl->lock = std::move(lock);
            impl->listener = std::move(listener.value());
            impl->serve_in_background();
            return std::make_unique<SingleInstance>(std::move(impl));
        }
        auto attempt = hand_over(place, *message, deadline);
        if (!attempt) return attempt.error();
        if (attempt.value() == Attempt::Acknowledged) return HandedOver{};
        if (attempt.value() == Attempt::TimedOut || Clock::now() >= deadline)
            return failure("another instance holds " + place.path + " but does not answer");
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace detail

}  // namespace velna::shell::gtk
