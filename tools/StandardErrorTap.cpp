// SPDX-License-Identifier: MIT
// StandardErrorTap: descriptor 2 into a file of this process, read when the
// tap is finished; with a filter, into a pipe instead, read by a thread of
// its own that passes it on at once (and so that a writer never blocks on a full
// pipe). A file needs no thread and wakes no reader for every line: a
// third of a millisecond of a run that sends one mail.
#include <cstdio>
#include <exception>
#include <thread>

#include "System.h"

namespace zqmail {

namespace {

constexpr int kStandardError = 2;

}  // namespace

struct StandardErrorTap::State {
    TapFilter* filter = nullptr;  // null: collect
    int saved = -1;               // the real standard error
    int readEnd = -1;
    int file = -1;  // the file that collects, when there is no pipe
    bool finished = false;
    std::string collected;
    std::thread reader;

    void Collect() {
        char chunk[4096];
        long got = 0;
        while ((got = descriptor::Read(readEnd, chunk, sizeof chunk)) > 0) {
            if (filter == nullptr) {
                collected.append(chunk, static_cast<size_t>(got));
                continue;
            }
            const std::string shown = filter->Pass(chunk, static_cast<size_t>(got));
            descriptor::WriteAll(saved, shown.data(), shown.size());
        }
        if (filter != nullptr) {
            const std::string rest = filter->Flush();
            descriptor::WriteAll(saved, rest.data(), rest.size());
        }
    }

    // Descriptor 2 into a new private file; false when there is none.
    bool CollectInFile() {
        file = descriptor::MakePrivateFile();
        if (file < 0) return false;
        saved = descriptor::Duplicate(kStandardError);
        if (saved >= 0 && descriptor::Replace(file, kStandardError)) return true;
        if (saved >= 0) descriptor::Close(saved);
        descriptor::Close(file);
        saved = file = -1;
        return false;
    }

    void ReadFile() {
        char chunk[4096];
        long long offset = 0;
        long got = 0;
        while ((got = descriptor::ReadAt(file, chunk, sizeof chunk, offset)) > 0) {
            collected.append(chunk, static_cast<size_t>(got));
            offset += got;
        }
    }
};

StandardErrorTap::StandardErrorTap(TapFilter* filter) : Tap(new State) {
    Tap->filter = filter;
    std::fflush(stderr);
    if (filter == nullptr && Tap->CollectInFile()) return;
    int ends[2] = {-1, -1};
    if (!descriptor::MakePipe(ends)) throw SystemError("cannot make a pipe for standard error");
    Tap->saved = descriptor::Duplicate(kStandardError);
    if (Tap->saved < 0 || !descriptor::Replace(ends[1], kStandardError)) {
        if (Tap->saved >= 0) descriptor::Close(Tap->saved);
        descriptor::Close(ends[0]);
        descriptor::Close(ends[1]);
        throw SystemError("cannot redirect standard error");
    }
    // Descriptor 2 is now the only writing end: putting it back ends the reader.
    descriptor::Close(ends[1]);
    Tap->readEnd = ends[0];
    State* state = Tap.get();
    try {
        Tap->reader = std::thread([state] { state->Collect(); });
    } catch (const std::exception&) {
        descriptor::Replace(Tap->saved, kStandardError);
        descriptor::Close(Tap->saved);
        descriptor::Close(Tap->readEnd);
        Tap->finished = true;
        throw SystemError("cannot start the reader of standard error");
    }
}

StandardErrorTap::~StandardErrorTap() {
    try {
        Finish();
    } catch (...) {
    }
}

std::string StandardErrorTap::Finish() {
    if (!Tap->finished) {
        Tap->finished = true;
        std::fflush(stderr);
        descriptor::Replace(Tap->saved, kStandardError);
        if (Tap->file >= 0) {
            Tap->ReadFile();
            descriptor::Close(Tap->file);
        } else {
            Tap->reader.join();
            descriptor::Close(Tap->readEnd);
        }
        descriptor::Close(Tap->saved);
    }
    return Tap->collected;
}

}  // namespace zqmail
