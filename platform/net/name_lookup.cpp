#include "platform/net/name_lookup.h"

#include <ares.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/net/event_loop.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// Lookups under way at once: a host file of many thousands of names reaches the name
// servers a window at a time, not in one burst.
constexpr std::size_t kInFlight = 256;
// How long the loop waits at most between two looks at c-ares' own time-outs.
constexpr long kLongestWaitMs = 1000;

// One distinct name, and the places of `names` that hold it.
struct Name {
    std::string text;
    std::vector<std::size_t> places;
    std::optional<std::uint32_t> address;
};

class Lookups {
  public:
    // `finished` is called once every name is done or the time is up (within Begin when
    // every name was found at once).
    Lookups(EventLoop& loop, std::vector<Name>& names, std::chrono::milliseconds limit,
            std::function<void()> finished)
        : names_(names),
          bounded_(limit.count() > 0),
          deadline_(Clock::now() + limit),
          loop_(loop),
          finished_(std::move(finished)) {
        contexts_.reserve(names_.size());
    }
    Lookups(const Lookups&) = delete;
    Lookups& operator=(const Lookups&) = delete;
    ~Lookups() {
        // Lookups still under way end here (with ARES_EDESTRUCTION), and the sockets'
        // last state changes come while the loop is still there.
        if (channel_ != nullptr) ares_destroy(channel_);
    }

    void Begin() {
        ares_options options{};
        options.sock_state_cb = &Lookups::SocketState;
        options.sock_state_cb_data = this;
        if (!loop_.Valid() ||
            ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
            channel_ = nullptr;
            Finished();  // nothing found
            return;
        }
        Next();
    }

  private:
    static void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<Lookups*>(data)->Watch(fd, readable != 0, writable != 0);
    }

    static void Found(void* data, int status, int /*timeouts*/, hostent* host) {
        auto* self = static_cast<std::pair<Lookups*, Name*>*>(data);
        Name& name = *self->second;
        if (status == ARES_SUCCESS && host != nullptr && host->h_addrtype == AF_INET &&
            host->h_length == 4 && host->h_addr_list != nullptr &&
            host->h_addr_list[0] != nullptr) {
            std::uint32_t address = 0;
            std::memcpy(&address, host->h_addr_list[0], sizeof address);
            name.address = address;
        }
        Lookups& lookups = *self->first;
        ++lookups.done_;
        --lookups.inFlight_;
    }

    void Watch(ares_socket_t fd, bool readable, bool writable) {
        const auto found = watches_.find(fd);
        if (!readable && !writable) {
            if (found != watches_.end()) {
                loop_.Unwatch(found->second);
                watches_.erase(found);
            }
            return;
        }
        const std::uint32_t events = (readable ? kReadable : 0) | (writable ? kWritable : 0);
        if (found != watches_.end()) {
            loop_.Change(found->second, events);
            return;
        }
        watches_[fd] = loop_.Watch(fd, events, [this, fd](std::uint32_t ready) {
            const bool read = (ready & (kReadable | kFailed | kHungUp)) != 0;
            const bool write = (ready & kWritable) != 0;
            ares_process_fd(channel_, read ? fd : ARES_SOCKET_BAD, write ? fd : ARES_SOCKET_BAD);
            Next();
        });
    }

    // Starts what the window allows, then ends the run when every name is done, or waits
    // for the next of c-ares' time-outs or the deadline, whichever comes first.
    void Next() {
        while (!expired_ && inFlight_ < kInFlight && started_ < names_.size()) {
            Name& name = names_[started_];
            contexts_.emplace_back(this, &name);
            ++started_;
            ++inFlight_;
            // A name in the hosts file is found at once, inside the call.
            ares_gethostbyname(channel_, name.text.c_str(), AF_INET, &Lookups::Found,
                               &contexts_.back());
        }
        loop_.Cancel(tick_);
        tick_ = 0;
        if (done_ == names_.size() || (expired_ && inFlight_ == 0)) {
            Finished();
            return;
        }
        long waitMs = kLongestWaitMs;
        if (bounded_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            waitMs = std::max(0L, std::min(waitMs, static_cast<long>(left)));
        }
        timeval longest{waitMs / 1000, (waitMs % 1000) * 1000};
        timeval wait{};
        const timeval* next = ares_timeout(channel_, &longest, &wait);
        const long ms =
            next == nullptr ? waitMs : next->tv_sec * 1000 + (next->tv_usec + 999) / 1000;
        tick_ = loop_.After(std::chrono::milliseconds(ms), [this] {
            tick_ = 0;
            if (bounded_ && Clock::now() >= deadline_) {
                expired_ = true;
                ares_cancel(channel_);  // each lookup under way ends, not found
            } else {
                ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            }
            Next();
        });
    }

    void Finished() {
        if (over_) return;
        over_ = true;
        finished_();
    }

    std::vector<Name>& names_;
    bool bounded_;
    Clock::time_point deadline_;
    EventLoop& loop_;
    std::function<void()> finished_;
    bool over_ = false;
    ares_channel channel_ = nullptr;
    std::unordered_map<ares_socket_t, EventLoop::WatchId> watches_;
    EventLoop::TimerId tick_ = 0;
    // One context a lookup, where c-ares' callback finds it: reserved for every name, so
    // that none moves.
    std::vector<std::pair<Lookups*, Name*>> contexts_;
    std::size_t started_ = 0;
    std::size_t inFlight_ = 0;
    std::size_t done_ = 0;
    bool expired_ = false;
};

void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// The distinct names of `names` (none empty), each with the places that hold it.
std::vector<Name> DistinctNames(const std::vector<std::string>& names) {
    std::vector<Name> distinct;
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;  // never found
        const auto [at, added] = seen.emplace(names[i], distinct.size());
        if (added) distinct.push_back(Name{names[i], {}, std::nullopt});
        distinct[at->second].places.push_back(i);
    }
    return distinct;
}

std::vector<std::optional<std::uint32_t>> AddressesOf(const std::vector<Name>& distinct,
                                                      std::size_t count) {
    std::vector<std::optional<std::uint32_t>> addresses(count);
    for (const Name& name : distinct) {
        for (const std::size_t place : name.places) addresses[place] = name.address;
    }
    return addresses;
}

}  // namespace

std::vector<std::optional<std::uint32_t>> LookUpHostsV4(const std::vector<std::string>& names,
                                                        std::chrono::milliseconds limit) {
    std::vector<Name> distinct = DistinctNames(names);
    if (distinct.empty()) return AddressesOf(distinct, names.size());
    InitializeOnce();
    {
        EventLoop loop;
        bool over = false;
        Lookups lookups(loop, distinct, limit, [&] {
            over = true;
            loop.Stop();
        });
        lookups.Begin();
        if (!over) loop.Run();
    }
    return AddressesOf(distinct, names.size());
}

// The lookups, and the names they fill, kept together while the loop runs them.
struct HostLookup::Run {
    Run(EventLoop& loop, const std::vector<std::string>& names, std::chrono::milliseconds limit,
        Found found)
        : loop_(loop),
          count_(names.size()),
          distinct_(DistinctNames(names)),
          found_(std::move(found)),
          lookups_(loop, distinct_, limit, [this] { Finish(); }) {}
    ~Run() { loop_.Cancel(finish_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Told from a timer, outside c-ares' calls: the owner may drop the lookup then.
    void Finish() {
        finish_ = loop_.After(std::chrono::milliseconds(0), [this] {
            finish_ = 0;
            std::vector<std::optional<std::uint32_t>> addresses = AddressesOf(distinct_, count_);
            const Found found = std::move(found_);
            found(addresses);
        });
    }

    EventLoop& loop_;
    std::size_t count_;
    std::vector<Name> distinct_;
    Found found_;
    EventLoop::TimerId finish_ = 0;
    Lookups lookups_;
};

HostLookup::HostLookup(EventLoop& loop, const std::vector<std::string>& names,
                       std::chrono::milliseconds limit, Found found)
    : run_(std::make_unique<Run>(loop, names, limit, std::move(found))) {}

HostLookup::~HostLookup() = default;

void HostLookup::Start() {
    if (run_->distinct_.empty()) {
        run_->Finish();
        return;
    }
    InitializeOnce();
    run_->lookups_.Begin();
}

}  // namespace platform::net
