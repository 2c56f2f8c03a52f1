// The simulator: the fleet of devices, their sockets and connections, the RARP socket,
// the admin socket, the printing of jobs and the state file, all on one event loop.
// Its members are written in one file per concept: simulator.cpp (start, run, the state
// file, messages), simulator_fleet.cpp (the fleet: building it, restarts, RARP,
// printing), simulator_listeners.cpp (listening sockets and accepting),
// simulator_connections.cpp (connection input and output), simulator_admin.cpp (the
// admin commands).
//
// Each device with an address listens on TCP ports 1111 and 515 at that address
// (IP_FREEBIND: the address need not be on an interface yet). When those listeners
// do not fit in the limit of open files (two a device: 10,000 devices need 20,000), or
// with --shared-listeners, the fleet is served instead from one listener a port on
// 0.0.0.0: an accepted connection goes to the device serving at its local address
// (getsockname), and one to an address where no device serves is reset at once
// (SO_LINGER 0), as near to a refused connection as a shared listener comes. One UDP
// socket on
// 0.0.0.0:1111 (shared with SO_REUSEADDR) takes RARP replies while some device has
// no address. A device is in one of these states:
//   serving      listening at its address
//   unaddressed  waiting for a RARP reply to its hardware address
//   restarting   away for --restart-seconds after a restart command, then back at its
//                pending address if one was set
//   stopped      stopped through the admin interface; answers nothing
// Limits are per client: a client address that holds --max-connections connections
// to one device finds further ones closed at once, while other clients and devices are
// served. A connection must bring a whole request within the request deadline (5 s,
// or --idle-timeout if shorter) of its acceptance. Device connections together stay
// within the descriptors left by the listeners; the admin socket has room of its own
// (kAdminConnections), so that it answers while device connections are exhausted. An
// admin connection that sends nothing for a few seconds is closed, and when its room is
// full a new one takes the place of the one idle longest (no command under way, nothing
// left to send); with none idle, the new one is told the interface is busy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/io/unique_fd.h"
#include "platform/net/event_loop.h"
#include "sim/admin_commands.h"
#include "sim/command_line.h"
#include "sim/connection_handler.h"
#include "sim/fleet_access.h"
#include "sim/listener_socket.h"
#include "sim/rarp_interface.h"
#include "sim/state_store.h"

namespace sim {

class Simulator : public FleetAccess, public AdministeredFleet {
  public:
    explicit Simulator(Options options);
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    /// Builds the fleet and opens every socket; false (reason on standard error) when
    /// the simulator cannot run.
    bool Start();
    /// Runs until SIGINT or SIGTERM.
    void Run();

    // FleetAccess
    Device& DeviceAt(std::size_t index) override { return devices_[index]; }
    bool Commit(std::size_t index, const Device& before) override;
    [[nodiscard]] bool AddressTaken(std::uint32_t address, std::size_t except) const override;
    void RequestRestart(std::size_t index) override;
    [[nodiscard]] std::int64_t Now() const override;
    [[nodiscard]] bool Telling() const override { return options_.verbose; }
    void Tell(std::size_t index, const std::string& event) override;

    // AdministeredFleet (simulator_admin.cpp)
    [[nodiscard]] std::optional<std::size_t> FindDevice(const std::string& serial) const override;
    std::string ListDevices(const AdminWords& words, std::size_t device) override;
    std::string ShowDevice(const AdminWords& words, std::size_t device) override;
    std::string SetOffline(const AdminWords& words, std::size_t device) override;
    std::string SetPaperOut(const AdminWords& words, std::size_t device) override;
    std::string AddJob(const AdminWords& words, std::size_t device) override;
    std::string ClearQueue(const AdminWords& words, std::size_t device) override;
    std::string StopDevice(const AdminWords& words, std::size_t device) override;
    std::string StartDevice(const AdminWords& words, std::size_t device) override;
    std::string UnaddressDevice(const AdminWords& words, std::size_t device) override;
    std::string SetPrintRate(const AdminWords& words, std::size_t device) override;

  private:
    using Clock = platform::net::EventLoop::Clock;
    static constexpr std::size_t kNoDevice = static_cast<std::size_t>(-1);
    /// Admin connections open at once, whatever the device connections do: room kept
    /// for corvane-simctl (one connection a command) and a few scripts beside it.
    static constexpr std::size_t kAdminConnections = 8;
    /// A device connection must bring its first whole request this soon (or within
    /// --idle-timeout if that is shorter); clients of the suite send theirs at once.
    static constexpr std::chrono::seconds kRequestDeadline{5};
    /// Jobs move on this often (printing, and the state file when a job ends).
    static constexpr std::chrono::milliseconds kPrintTick{250};

    struct Runtime {
        Listener control;  ///< its own listeners (not with shared listeners)
        Listener lpd;
        bool open = false;  ///< serving: its listeners open, or its address in servedBy_
        bool restarting = false;
        std::uint64_t restartTimer = 0;
        std::uint32_t servedAddress = 0;   ///< where it last served, to tell an address change
        std::uint64_t askTimer = 0;        ///< the next RARP request of an unaddressed device
        std::chrono::seconds askPause{0};  ///< the pause before it
        std::uint32_t heldAddress = 0;     ///< the address held on the RARP interface
        std::unordered_set<std::uint64_t> connections;
        std::unordered_map<std::uint32_t, std::uint32_t> clients;  ///< connections a client address
    };
    struct Connection {
        platform::io::UniqueFd fd;
        std::uint64_t watch = 0;
        std::uint64_t timer = 0;
        std::size_t device = kNoDevice;
        std::uint32_t peer = 0;  ///< client address of a device connection
        /// A whole request must have arrived by then (device connections).
        Clock::time_point requestDeadline = Clock::time_point::max();
        std::unique_ptr<ConnectionHandler> handler;
        std::string out;
        std::size_t sent = 0;
        Clock::time_point lastInput;  ///< its acceptance, or the last bytes it sent
        bool closing = false;
        bool writing = false;  ///< EPOLLOUT is watched
    };
    enum class ListenerKind { kControl, kLpd, kAdmin };

    bool BuildFleet();
    /// Raises the limit of open files and divides it; false (said why) when the fleet
    /// does not fit.
    bool ReserveDescriptors();
    /// Starts serving the device at its address (if it has one and is not stopped or
    /// restarting): its own listeners, or its place in the shared listeners' map.
    bool OpenDevice(std::size_t index, std::string* error);
    void CloseDevice(std::size_t index);
    void BeginRestart(std::size_t index);
    void EndRestart(std::size_t index);
    bool OpenRarp(std::string* error);
    /// The shared listeners on 0.0.0.0:1111 and 0.0.0.0:515.
    bool OpenSharedListeners(std::string* error);
    /// The device serving at the local address of an accepted connection, or kNoDevice.
    [[nodiscard]] std::size_t DeviceAtLocalAddress(int fd) const;
    /// Listens at `path`; false with the reason, `inUse` when a live socket is there.
    bool OpenAdmin(const std::string& path, std::string* error, bool* inUse);
    /// The admin socket of --admin, or the default one; only --admin's failure stops
    /// the start.
    bool StartAdmin();
    /// Accepts on `listener`: a device's own, the admin socket (device kNoDevice), or a
    /// shared one (device kNoDevice, kind kControl or kLpd).
    void OnAccept(ListenerKind kind, std::size_t device, int listener);
    /// Whether a connection just accepted may stay: room of its kind, its client's limit,
    /// and for the admin socket the peer's user (the simulator's own, or root).
    [[nodiscard]] bool Admit(ListenerKind kind, std::size_t device, int fd,
                             std::uint32_t peer) const;
    /// Room for the admin connection just accepted on `fd`: when the admin connections
    /// fill their room, the one idle longest is closed; with none idle, `fd` is told the
    /// interface is busy and false returned.
    bool MakeAdminRoom(int fd);
    /// Out of descriptors: takes one pending connection off `listener` with the spare
    /// descriptor and closes it, so that the listener does not wake the loop for ever.
    void RefusePending(int listener);
    /// Watches an accepted connection that is still open, for what it waits for
    /// (input, or room to send), and arms its deadline; closes it when it cannot.
    void WatchConnection(std::uint64_t id);
    void OnConnection(std::uint64_t id, std::uint32_t events);
    void OnRarp();
    /// With --rarp-interface: an unaddressed device that is not stopped asks for its
    /// address at once and then after pauses of 1, 2, 4 ... 64 s, until it has one.
    void StartAsking(std::size_t index);
    void AskAgain(std::size_t index);
    void StopAsking(std::size_t index);
    /// With --rarp-interface: the device's address held on the interface, the one it held
    /// before (if another) released.
    void HoldAddress(std::size_t index);
    void Step(std::uint64_t id, HandlerStep step);
    void Flush(std::uint64_t id);
    void ArmTimer(std::uint64_t id);
    void CloseConnection(std::uint64_t id);
    void PrintTick();
    [[nodiscard]] std::string StateName(std::size_t index) const;
    /// The port of the device that an admin command names; nothing, with the error
    /// answer in `answer`, when the device's model lacks it.
    std::optional<PortId> AdminPort(std::size_t index, const std::string& name,
                                    std::string& answer) const;
    /// Saves an admin change of the device and tells the trainer log; the answer:
    /// `reply` and "ok", or an error when the state file could not be written.
    std::string AdminCommit(std::size_t index, const Device& before, const std::string& reply,
                            const std::string& event);
    /// offline and paper-out: `condition` of the named port on or off; `on` and `off`
    /// say it for the trainer log.
    std::string SetPortCondition(const AdminWords& words, std::size_t index, bool Port::*condition,
                                 const char* on, const char* off);
    /// A line on standard output, unless --quiet.
    void Log(const std::string& text) const;
    /// What happens to a device that the console always hears of (unless --quiet): a
    /// trainer log line with --verbose, else "corvane-sim: device SERIAL TEXT".
    void Notice(std::size_t index, const std::string& text);
    /// An error line on standard error, always.
    static void Complain(const std::string& text);
    /// Records device `index` as it is now in the state file's journal; true when
    /// there is no state file.
    bool Save(std::size_t index, std::string* error);
    /// Writes the state file whole and starts an empty journal; true when there is no
    /// state file.
    bool Fold(std::string* error);

    Options options_;
    std::unique_ptr<StateStore> store_;  ///< with --state
    platform::net::EventLoop loop_;
    std::vector<Device> devices_;
    std::vector<Runtime> runtime_;
    std::unordered_map<std::string, std::size_t> bySerial_;  ///< device index by serial
    std::unordered_map<std::uint64_t, Connection> connections_;
    std::uint64_t nextConnection_ = 1;
    std::size_t deviceConnectionRoom_ = 0;  ///< descriptors left for device connections
    std::size_t deviceConnections_ = 0;
    std::size_t adminConnections_ = 0;
    platform::io::UniqueFd spare_;  ///< a descriptor held back for RefusePending
    Listener rarp_;
    RarpInterface rarpInterface_;
    Listener admin_;
    bool shared_ = false;  ///< the fleet is served from the shared listeners
    Listener sharedControl_;
    Listener sharedLpd_;
    std::unordered_map<std::uint32_t, std::size_t> servedBy_;  ///< shared: device by address
    std::string adminPath_;  ///< where the admin socket listens, once it does
    Clock::time_point lastTick_;
};

}  // namespace sim
