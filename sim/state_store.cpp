#include "sim/state_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {
namespace {

std::string TooLarge(const std::string& path, std::size_t limit) {
    return path + " would be larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

StateStore::StateStore(std::string path)
    : path_(std::move(path)), journalPath_(path_ + ".journal") {}

LoadOutcome StateStore::Load(std::vector<Device>& devices, JournalRead& journal,
                             std::string* error) {
    journal = {};
    const LoadOutcome state = LoadStateFile(path_, devices, error);
    if (state == LoadOutcome::kFailed) return state;
    std::string text;
    switch (ReadBoundedFile(journalPath_, kMaxJournalBytes, text, error)) {
        case FileRead::kMissing:
            return state;
        case FileRead::kFailed:
            return LoadOutcome::kFailed;
        case FileRead::kRead:
            break;
    }
    std::string why;
    if (!ApplyJournal(text, devices, journal, &why)) {
        if (error != nullptr) *error = journalPath_ + ": " + why;
        return LoadOutcome::kFailed;
    }
    return LoadOutcome::kLoaded;
}

bool StateStore::Fold(const std::vector<Device>& devices, std::string* error) {
    std::vector<std::size_t> deviceBytes(devices.size());
    std::string text(kStateHeader);
    text += '\n';
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::size_t before = text.size();
        text += SerializeDevice(devices[i]);
        deviceBytes[i] = text.size() - before;
    }
    const auto failed = [&] {
        // Tried again once the journal has grown as much once more.
        nextFold_ = journalBytes_ + std::max(kFoldFloor, stateBytes_);
        return false;
    };
    if (text.size() > kMaxStateFileBytes) {
        if (error != nullptr) *error = TooLarge(path_, kMaxStateFileBytes);
        return failed();
    }
    if (ReplaceFile(path_, text, error).Get() < 0) return failed();
    // The state file holds every change now: a new journal may replace the old one.
    const std::string header = std::string(kJournalHeader) + "\n";
    platform::io::UniqueFd journal = ReplaceFile(journalPath_, header, error);
    if (journal.Get() < 0) return failed();
    journal_ = std::move(journal);
    journalBytes_ = header.size();
    cutBack_ = true;
    deviceBytes_ = std::move(deviceBytes);
    stateBytes_ = text.size();
    nextFold_ = journalBytes_ + std::max(kFoldFloor, stateBytes_);
    return true;
}

bool StateStore::CutBack() {
    if (!cutBack_) cutBack_ = ::ftruncate(journal_.Get(), static_cast<off_t>(journalBytes_)) == 0;
    return cutBack_;
}

bool StateStore::Record(const std::vector<Device>& devices, std::size_t index, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    if (journal_.Get() < 0) return fail(journalPath_ + " is not open");
    if (deviceBytes_.size() < devices.size()) deviceBytes_.resize(devices.size(), 0);
    std::size_t records = 0;
    const std::string entry = JournalEntry(devices[index], &records);
    const std::size_t state = stateBytes_ - deviceBytes_[index] + records;
    if (state > kMaxStateFileBytes) return fail(TooLarge(path_, kMaxStateFileBytes));
    if (journalBytes_ + entry.size() > kMaxJournalBytes) {
        return fail(TooLarge(journalPath_, kMaxJournalBytes));
    }
    // What a failed write left behind goes first, so that the journal holds whole
    // entries only, one after another.
    const auto errnoFail = [&](const char* what) {
        const std::string why =
            std::string(what) + " " + journalPath_ + ": " + std::strerror(errno);
        cutBack_ = false;
        CutBack();
        return fail(why);
    };
    if (!CutBack()) return errnoFail("cannot cut back");
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::pwrite(journal_.Get(), entry.data() + done, entry.size() - done,
                                   static_cast<off_t>(journalBytes_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return errnoFail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(journal_.Get()) != 0) return errnoFail("cannot flush");
    journalBytes_ += entry.size();
    deviceBytes_[index] = records;
    stateBytes_ = state;
    return true;
}

}  // namespace sim
