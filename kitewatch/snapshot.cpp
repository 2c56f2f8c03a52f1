#include "kitewatch/snapshot.h"

#include <nlohmann/json.hpp>

#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "kitewatch/gzip_body.h"
#include "kitewatch/metrics.h"
#include "kitewatch/server_pieces.h"

namespace kitewatch {

// The servers of /metrics in blocks of kBlockServers, each family's series of a block
// compressed as one chunk, and held only so: a block whose servers all kept their pieces
// keeps its chunks, a block with a server whose answer changed is written again.
constexpr std::size_t kBlockServers = 64;
// The families written every poll are compressed in chunks of this many blocks: zlib's
// fastest level is cheapest per byte on such texts at some tens of kilobytes (less text
// pays more for starting each chunk, more for moving its window along).
constexpr std::size_t kFreshBlocks = 4;

struct MetricsBlock {
    std::vector<const ServerPieces*> members;
    /// The kept families' chunks (those written every poll are the poll's own).
    std::array<DeflatedChunk, kServerFamilyCount> chunks;
};

struct PollTexts {
    std::vector<std::shared_ptr<const ServerPieces>> pieces;  ///< parallel to the hosts
    std::vector<std::size_t> metricHosts;  ///< the hosts of /metrics: each name's first place
    std::vector<std::shared_ptr<const MetricsBlock>> blocks;
    /// The families written every poll: a chunk of each for kFreshBlocks blocks.
    struct Fresh {
        ServerFamily family;
        std::vector<DeflatedChunk> chunks;
    };
    std::array<Fresh, 2> fresh{
        {{ServerFamily::kResponse, {}}, {ServerFamily::kPortJobSeconds, {}}}};
    DeflatedChunk pollFacts;
    /// /api/fleet around its servers' objects and its watch objects, and the response
    /// times of this poll.
    std::string jsonHead, jsonMiddle, jsonTail, numbers;
};

namespace {

constexpr std::string_view kComma = ",";

// The HELP and TYPE lines of each of a server's families, compressed once.
const DeflatedChunk& HeadChunk(ServerFamily family) {
    static const std::array<DeflatedChunk, kServerFamilyCount> chunks = [] {
        std::array<DeflatedChunk, kServerFamilyCount> made;
        Deflater deflater;
        for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
            const std::string_view head = FleetFamilyHead(static_cast<ServerFamily>(f));
            made[f] = deflater.Deflate(std::span<const std::string_view>(&head, 1));
        }
        return made;
    }();
    return chunks[static_cast<std::size_t>(family)];
}

device::HostAnswer HostAt(const Snapshot& snapshot, const Snapshot::Place& place) {
    const device::FleetHost& host = snapshot.polled.hosts[place.host];
    if (place.answer == Snapshot::kNoAnswer) return device::HostAnswer{host};
    return device::HostAnswer{host, &snapshot.polled.answers[place.answer],
                              snapshot.polled.addresses[place.answer].sin_addr.s_addr};
}

// Where the host `name`, at index `i` of a poll, was in the last poll.
std::optional<Snapshot::Place> SamePlace(const Snapshot& previous, std::size_t i,
                                         const std::string& name) {
    const std::vector<device::FleetHost>& hosts = previous.polled.hosts;
    if (i < hosts.size() && hosts[i].name == name && i < previous.hostAnswer.size()) {
        return Snapshot::Place{i, previous.hostAnswer[i]};
    }
    const auto found = previous.places.find(name);
    if (found == previous.places.end()) return std::nullopt;
    return found->second;
}

// Each host's pieces and watch: the last poll's for an answer that is the same, else
// made now.
void MakePieces(Snapshot& snapshot, const Snapshot* previous, PollTexts& texts) {
    const std::size_t n = snapshot.polled.hosts.size();
    texts.pieces.resize(n);
    snapshot.watch.resize(n);
    std::string scratch;
    device::JsonStream stream(&scratch, -1);
    std::size_t i = 0;
    device::ForEachHost(snapshot.polled, [&](const device::HostAnswer& server) {
        const ServerPieces* beforePieces = nullptr;
        const ServerWatch* beforeWatch = nullptr;
        if (previous != nullptr) {
            // The host at the same place when the file did not change there (a repeated
            // name too), else the name's first place.
            const auto place = SamePlace(*previous, i, server.host.name);
            if (place) {
                const std::size_t at = place->host;
                beforePieces = previous->texts->pieces[at].get();
                beforeWatch = &previous->watch[at];
                const device::HostAnswer before = HostAt(*previous, *place);
                // With the same desired settings (the same reading), a server whose
                // settings reply is the same compares the same.
                if (SameAnswer(before, server) &&
                    previous->poll.desired.file == snapshot.poll.desired.file &&
                    (snapshot.poll.desired.file == nullptr || SameSettingsReply(before, server))) {
                    texts.pieces[i] = previous->texts->pieces[at];
                    snapshot.watch[i++] = *beforeWatch;
                    return;
                }
            }
        }
        const std::shared_ptr<ServerPieces> made =
            MakeServerPieces(server, snapshot.poll.desired.file.get(), stream, scratch);
        snapshot.watch[i] = NextWatch(*made, beforeWatch, beforePieces, snapshot.poll.endTime);
        AddWatchJson(*made, server, snapshot.watch[i], stream, scratch);
        texts.pieces[i++] = made;
    });
}

// The hosts of /metrics, each name's first place, with their answers.
std::vector<device::HostAnswer> MetricServers(const Snapshot& snapshot, const PollTexts& texts) {
    std::vector<device::HostAnswer> servers;
    servers.reserve(texts.metricHosts.size());
    for (const std::size_t i : texts.metricHosts) {
        servers.push_back(HostAt(snapshot, Snapshot::Place{i, snapshot.hostAnswer[i]}));
    }
    return servers;
}

// A block written again: each family's series of its servers, compressed.
std::shared_ptr<MetricsBlock> WriteBlock(std::span<const device::HostAnswer> servers,
                                         std::vector<const ServerPieces*> members,
                                         Deflater& deflater) {
    auto block = std::make_shared<MetricsBlock>();
    block->members = std::move(members);
    std::vector<ServerSeries> series;
    series.reserve(servers.size());
    for (std::size_t m = 0; m < servers.size(); ++m) {
        series.push_back(MakeServerSeries(servers[m], &block->members[m]->desired));
    }
    std::vector<std::string_view> views(servers.size());
    for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
        const auto family = static_cast<ServerFamily>(f);
        if (WrittenEveryPoll(family)) continue;
        for (std::size_t m = 0; m < views.size(); ++m) views[m] = series[m].Family(family);
        block->chunks[f] = deflater.Deflate(views);
    }
    return block;
}

// The series of a family written every poll, for the servers [first, end) of /metrics.
void WriteFresh(std::string& text, ServerFamily family, const Snapshot& snapshot,
                const PollTexts& texts, std::span<const device::HostAnswer> servers,
                std::size_t first, std::size_t end) {
    text.clear();
    for (std::size_t k = first; k < end; ++k) {
        const std::size_t i = texts.metricHosts[k];
        if (family == ServerFamily::kResponse) {
            AppendResponseSeconds(text, servers[k]);
        } else {
            AppendJobSeconds(text, servers[k].host.name, texts.pieces[i]->read, snapshot.watch[i],
                             snapshot.poll.endTime);
        }
    }
}

// The blocks of /metrics: the last poll's where every server kept its pieces, else
// written now; and the chunks of the families written every poll, each compressed as its
// text is written a block at a time.
void MakeBlocks(const Snapshot& snapshot, const Snapshot* previous, PollTexts& texts,
                Deflater& deflater) {
    const std::vector<device::HostAnswer> servers = MetricServers(snapshot, texts);
    const std::size_t count = (servers.size() + kBlockServers - 1) / kBlockServers;
    std::array<Deflater, std::tuple_size_v<decltype(texts.fresh)>> fresh;
    for (Deflater& stream : fresh) stream.Begin();
    std::string text;
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t first = b * kBlockServers;
        const std::size_t end = std::min(servers.size(), first + kBlockServers);
        std::vector<const ServerPieces*> members;
        for (std::size_t k = first; k < end; ++k) {
            members.push_back(texts.pieces[texts.metricHosts[k]].get());
        }
        if (previous != nullptr && b < previous->texts->blocks.size() &&
            previous->texts->blocks[b]->members == members) {
            texts.blocks.push_back(previous->texts->blocks[b]);
        } else {
            texts.blocks.push_back(
                WriteBlock(std::span<const device::HostAnswer>(servers).subspan(first, end - first),
                           std::move(members), deflater));
        }
        const bool last = (b + 1) % kFreshBlocks == 0 || b + 1 == count;
        for (std::size_t f = 0; f < fresh.size(); ++f) {
            WriteFresh(text, texts.fresh[f].family, snapshot, texts, servers, first, end);
            fresh[f].Add(text);
            if (!last) continue;
            texts.fresh[f].chunks.push_back(fresh[f].Finish());
            if (b + 1 < count) fresh[f].Begin();
        }
    }
}

// The chunks of a family, block by block.
template <typename Take>
void ForEachChunk(const PollTexts& texts, ServerFamily family, Take&& take) {
    if (WrittenEveryPoll(family)) {
        for (const DeflatedChunk& chunk :
             texts.fresh[family == ServerFamily::kResponse ? 0 : 1].chunks) {
            take(chunk);
        }
        return;
    }
    for (const auto& block : texts.blocks) take(block->chunks[static_cast<std::size_t>(family)]);
}

// /metrics as its chunks, family after family: inflated for a plain answer, after the
// member's header for a compressed one.
void MetricsBodies(Snapshot& snapshot, const PollTexts& texts) {
    BodyPieces plain;
    plain.deflated = true;
    BodyPieces gzip;
    gzip.pieces.push_back(GzipHeader());
    std::uint32_t crc = Crc({});
    std::size_t size = 0;
    const auto chunk = [&](const DeflatedChunk& deflated) {
        if (deflated.size == 0) return;
        plain.pieces.emplace_back(deflated.bytes);
        gzip.pieces.emplace_back(deflated.bytes);
        crc = CombineCrc(crc, deflated.crc, deflated.size);
        size += deflated.size;
    };
    for (std::size_t f = 0; f < kServerFamilyCount; ++f) {
        const auto family = static_cast<ServerFamily>(f);
        bool any = false;
        ForEachChunk(texts, family, [&any](const DeflatedChunk& c) { any = any || c.size > 0; });
        if (!any) continue;
        chunk(HeadChunk(family));
        ForEachChunk(texts, family, chunk);
    }
    chunk(texts.pollFacts);
    plain.plainSize = size;
    snapshot.metrics = std::make_shared<const BodyPieces>(std::move(plain));
    snapshot.metricsGzipHead = std::make_shared<const BodyPieces>(std::move(gzip));
    snapshot.metricsCrc = crc;
    snapshot.metricsSize = size;
}

void MakeMetrics(Snapshot& snapshot, const Snapshot* previous, PollTexts& texts) {
    const std::vector<device::FleetHost>& hosts = snapshot.polled.hosts;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (snapshot.places.at(hosts[i].name).host == i) texts.metricHosts.push_back(i);
    }
    Deflater deflater;
    MakeBlocks(snapshot, previous, texts, deflater);
    const std::string facts = PollFactsText(snapshot.poll, texts.metricHosts.size());
    const std::string_view view = facts;
    texts.pollFacts = deflater.Deflate(std::span<const std::string_view>(&view, 1));
    MetricsBodies(snapshot, texts);
}

// The document of `kitectl fleet --json` for the same host file, and "hosts_file_ok",
// "poll": {"number", "time", "seconds"} and "watch", cut where the servers' objects and
// the watch's go.
void FleetDocumentFrame(const Snapshot& snapshot, PollTexts& texts) {
    const PollFacts& poll = snapshot.poll;
    const device::FleetReport report{poll.hostsFile, device::CountFleet(snapshot.polled),
                                     poll.seconds};
    const nlohmann::json more = {
        {"hosts_file_ok", poll.hostsFileOk},
        {"poll", {{"number", poll.number}, {"time", poll.endTime}, {"seconds", poll.seconds}}},
        {"watch", nlohmann::json::array()}};
    std::string document;
    device::JsonStream stream(&document, -1);
    device::WriteFleetDocument(
        stream, report,
        [](device::JsonStream& servers) {
            servers.BeginArray();
            servers.EndArray();
        },
        more);
    stream.End();
    // Neither key can stand inside a string, where its quotes would be escaped, and the
    // summary's "servers" holds a number.
    const std::size_t servers = document.rfind("\"servers\":[]") + 11;
    const std::size_t watch = document.rfind("\"watch\":[]") + 9;
    texts.jsonHead = document.substr(0, servers);
    texts.jsonMiddle = document.substr(servers, watch - servers);
    texts.jsonTail = document.substr(watch);
}

void MakeFleetJson(Snapshot& snapshot, PollTexts& texts) {
    FleetDocumentFrame(snapshot, texts);
    const std::size_t n = snapshot.polled.hosts.size();
    std::vector<std::size_t> numberAt(n + 1, 0);
    std::size_t i = 0;
    device::ForEachHost(snapshot.polled, [&](const device::HostAnswer& server) {
        numberAt[i] = texts.numbers.size();
        if (texts.pieces[i++]->numberAt != std::string::npos) {
            AppendJsonNumber(texts.numbers,
                             static_cast<double>(server.answer->responseTime.count()) / 1000.0);
        }
    });
    numberAt[n] = texts.numbers.size();
    BodyPieces body;
    body.pieces.reserve(4 * n + 8);
    body.pieces.emplace_back(texts.jsonHead);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) body.pieces.push_back(kComma);
        const ServerPieces& pieces = *texts.pieces[k];
        const std::string_view json = pieces.json;
        if (pieces.numberAt == std::string::npos) {
            body.pieces.push_back(json);
            continue;
        }
        body.pieces.push_back(json.substr(0, pieces.numberAt));
        body.pieces.push_back(
            std::string_view(texts.numbers).substr(numberAt[k], numberAt[k + 1] - numberAt[k]));
        body.pieces.push_back(json.substr(pieces.numberAt));
    }
    body.pieces.emplace_back(texts.jsonMiddle);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) body.pieces.push_back(kComma);
        body.pieces.emplace_back(texts.pieces[k]->watchJson);
    }
    body.pieces.emplace_back(texts.jsonTail);
    snapshot.fleetJson = std::make_shared<const BodyPieces>(std::move(body));
}

}  // namespace

std::optional<device::HostAnswer> Snapshot::Find(std::string_view name) const {
    const auto found = places.find(name);
    if (found == places.end()) return std::nullopt;
    return HostAt(*this, found->second);
}

const ServerWatch* Snapshot::WatchOf(std::string_view name) const {
    const auto found = places.find(name);
    if (found == places.end() || found->second.host >= watch.size()) return nullptr;
    return &watch[found->second.host];
}

const ServerDesired* Snapshot::DesiredOf(std::string_view name) const {
    const auto found = places.find(name);
    if (found == places.end() || texts == nullptr || found->second.host >= texts->pieces.size()) {
        return nullptr;
    }
    return &texts->pieces[found->second.host]->desired;
}

std::shared_ptr<const std::string> Snapshot::FleetJsonGzip() const {
    std::call_once(gzipOnce_, [this] {
        fleetJsonGzip_ = std::make_shared<const std::string>(Gzip(*fleetJson));
    });
    return fleetJsonGzip_;
}

std::shared_ptr<const BodyPieces> Snapshot::MetricsPlain() const {
    std::call_once(plainOnce_, [this] {
        auto text = std::make_shared<const std::string>(Joined(*metrics));
        auto body = std::make_shared<BodyPieces>();
        body->pieces.emplace_back(*text);
        body->keep = std::move(text);
        metricsPlain_ = std::move(body);
    });
    return metricsPlain_;
}

std::shared_ptr<const Snapshot> MakeSnapshot(device::PolledHosts polled, PollFacts facts,
                                             const Snapshot* previous) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->poll = std::move(facts);
    snapshot->polled = std::move(polled);
    const device::PolledHosts& held = snapshot->polled;
    snapshot->places.reserve(held.hosts.size());
    snapshot->hostAnswer.reserve(held.hosts.size());
    std::size_t answer = 0;
    for (std::size_t i = 0; i < held.hosts.size(); ++i) {
        Snapshot::Place place{i, held.hosts[i].usable ? answer++ : Snapshot::kNoAnswer};
        snapshot->places.emplace(held.hosts[i].name, place);
        snapshot->hostAnswer.push_back(place.answer);
    }
    auto texts = std::make_shared<PollTexts>();
    MakePieces(*snapshot, previous, *texts);
    MakeMetrics(*snapshot, previous, *texts);
    MakeFleetJson(*snapshot, *texts);
    // The bodies hold what they are views into, also after the snapshot has gone.
    std::const_pointer_cast<BodyPieces>(snapshot->metrics)->keep = texts;
    std::const_pointer_cast<BodyPieces>(snapshot->metricsGzipHead)->keep = texts;
    std::const_pointer_cast<BodyPieces>(snapshot->fleetJson)->keep = texts;
    snapshot->texts = std::move(texts);
    return snapshot;
}

}  // namespace kitewatch
