/*
 * Models the device side of a fixed-size report protocol. write classifies each request by bytes 1
 * and 2, counts it and handles it under one mutex. Replies go into a queue with a ready time, and
 * read, takeReadyReply and dropReadyReplies hand them out strictly in order. A session runs select
 * (accepted only in upgrade mode), start, intermediate and end data pieces that assemble an image
 * of imageSize bytes with a running FNV-1a digest, then execute, which takes the software version
 * from the image. Scripted faults, pacing and a pulled plug change what writes and reads see, and
 * stats returns a snapshot for the control commands.
 */
#include "klsim/DeviceModel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

namespace klsim {

namespace {

struct KindName {
    Kind kind;
    const char* name;
};

// Searched in both directions by the lookups below; the first matching entry wins.
const KindName kindNames[] = {
    {Kind::select, "select"},
    {Kind::startData, "start"},
    {Kind::intermediateData, "intermediate"},
    {Kind::endData, "end"},
    {Kind::execute, "execute"},
    {Kind::endOfTransmission, "eot"},
    {Kind::capsPoll, "poll"},
    {Kind::settings, "settings"},
    {Kind::unknown, "unknown"},
    {Kind::any, "any"},
};

struct FaultName {
    Fault fault;
    const char* name;
};

const FaultName faultNames[] = {
    {Fault::noReply, "noreply"},
    {Fault::wrongForm, "wrong"},
    {Fault::nak, "nak"},
    {Fault::delay, "delay"},
};

constexpr std::uint8_t ack = 0x06;
constexpr std::uint8_t nak = 0x15;

} // namespace

// Returns "?" for any value that has no entry, and kindFromName returns false for any unlisted
// name.
const char* kindName(Kind kind)
{
    for (const auto& k : kindNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

bool kindFromName(const std::string& name, Kind& kind)
{
    for (const auto& k : kindNames) {
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

const char* faultName(Fault fault)
{
    for (const auto& f : faultNames)
        if (f.fault == fault)
            return f.name;
    return "?";
}

bool faultFromName(const std::string& name, Fault& fault)
{
    for (const auto& f : faultNames) {
        if (name == f.name) {
            fault = f.fault;
            return true;
        }
    }
    return false;
}

// The low nibble of byte 1 and the command in byte 2 together pick the kind. For example, byte 1
// 0x38 with byte 2 0x40 has flag type 8 and gives select. Any pair not listed gives unknown.
Kind classify(const std::uint8_t* report)
{
    // Byte 0 and the unit bits carry nothing the device needs.
    const int flagType = report[1] & 0x0F;
    const std::uint8_t command = report[2];
    switch (flagType) {
    case 0x8:
        if (command == 0x40) return Kind::select;
        if (command == 0x22) return Kind::execute;
        break;
    case 0xB:
        if (command == 0x04) return Kind::endOfTransmission;
        break;
    case 0xC:
        if (command == 0x40) return Kind::startData;
        break;
    case 0xD:
        if (command == 0x40) return Kind::intermediateData;
        break;
    case 0xE:
        if (command == 0x40) return Kind::endData;
        break;
    case 0x1:
        if (command == 0x21) return Kind::capsPoll;
        break;
    case 0x0:
        if (command == 0x21) return Kind::settings;
        break;
    default:
        break;
    }
    return Kind::unknown;
}

// FNV-1a: xor each byte, then multiply by the 64-bit FNV prime. Passing the previous hash back in
// chains pieces, so hashing a and then b from the basis equals hashing a followed by b in one
// call.
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Writes one name=count pair per kind for indices below kindCount, in enum order, followed by a
// fixed-format tail with 16 hex digits for the digest.
std::string Stats::line() const
{
    std::string out = "reports=" + std::to_string(reports);
    for (int k = 0; k < kindCount; ++k)
        out += std::string(" ") + kindName(static_cast<Kind>(k)) + "=" + std::to_string(requests[k]);
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  " replies=%" PRIu64 " failed_writes=%" PRIu64 " bytes=%" PRIu64
                  " complete=%d digest=%016" PRIx64 " version=0x%04X mode=%u plug_pulled=%d",
                  replies, failedWrites, bytesAssembled, imageComplete ? 1 : 0, digest,
                  static_cast<unsigned>(softwareVersion), static_cast<unsigned>(mode),
                  plugPulled ? 1 : 0);
    return out + tail;
}

DeviceModel::DeviceModel(const Identity& identity) : identity_(identity)
{
    image_.reserve(imageSize);
}

// Copies at most reportSize bytes into a zeroed Report, so short or null input reads as trailing
// zeros. The copy happens before the lock is taken.
int DeviceModel::write(const std::uint8_t* report, int size)
{
    Report request{};
    if (report && size > 0)
        std::memcpy(request.data(), report, static_cast<std::size_t>(std::min(size, reportSize)));

    std::unique_lock<std::mutex> lock(mutex_);
    ++writeAttempts_;
    // plugWrite_ is compared with writeAttempts_, which counts every write since construction.
    // pullPlugAtWrite(3) lets writes 1 and 2 through and fails the third and every later one.
    // Waiting readers are woken so they return plugCode_.
    if (plugPulled_ || (plugWrite_ != 0 && writeAttempts_ >= plugWrite_)) {
        plugPulled_ = true;
        ++stats_.failedWrites;
        replyReady_.notify_all();
        return plugCode_;
    }
    // Each write claims the next slot, pace_ apart. With a pace of 10 ms and three writes arriving
    // together, the slots are now, now+10 and now+20. The lock is released while sleeping so reads
    // and control calls continue.
    if (pace_.count() > 0) {
        const auto now = Clock::now();
        const auto slot = std::max(now, nextSlot_);
        nextSlot_ = slot + pace_;
        if (slot > now) {
            lock.unlock();
            // Some platforms wake a little early; the slot is a lower bound.
            while (Clock::now() < slot)
                std::this_thread::sleep_until(slot);
            lock.lock();
        }
    }
    const Kind kind = classify(request.data());
    ++stats_.reports;
    ++stats_.requests[static_cast<int>(kind)];
    handle(request, kind);
    return 0;
}

// Only the front reply counts: a later reply with an earlier ready time still waits behind it. The
// wait wakes at whichever comes first, the front's ready time or the deadline. A pulled plug fails
// the read even while replies are queued. With timeoutMs 0, the read returns a ready reply or
// timeoutCode.
int DeviceModel::read(std::uint8_t* reply, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (plugPulled_)
            return plugCode_;
        const auto now = Clock::now();
        auto wake = deadline;
        if (!replies_.empty()) {
            const Pending& front = replies_.front();
            if (front.readyAt <= now) {
                std::memcpy(reply, front.bytes.data(), reportSize);
                replies_.pop_front();
                return 0;
            }
            wake = std::min(wake, front.readyAt);
        }
        if (now >= deadline)
            return timeoutCode;
        replyReady_.wait_until(lock, wake);
    }
}

int DeviceModel::dropReadyReplies()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugPulled_)
        return plugCode_;
    // Replies leave in order: one still on its way holds back those behind it.
    const auto now = Clock::now();
    while (!replies_.empty() && replies_.front().readyAt <= now)
        replies_.pop_front();
    return 0;
}

// Unlike read, this does not check the plug. The server thread uses it to move due replies out.
bool DeviceModel::takeReadyReply(Report& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (replies_.empty() || replies_.front().readyAt > Clock::now())
        return false;
    reply = replies_.front().bytes;
    replies_.pop_front();
    return true;
}

// Gives the front reply's ready time, which the server uses to size its poll timeout.
bool DeviceModel::nextReplyTime(Clock::time_point& when) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (replies_.empty())
        return false;
    when = replies_.front().readyAt;
    return true;
}

void DeviceModel::setIdentity(const Identity& identity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = identity;
}

Identity DeviceModel::identity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

void DeviceModel::setMode(std::uint8_t mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.mode = mode;
}

void DeviceModel::setSoftwareVersion(std::uint16_t version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.softwareVersion = version;
}

Setting DeviceModel::setting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return setting_;
}

// A count of zero or less adds no rule.
void DeviceModel::injectFault(Kind kind, Fault fault, int count, unsigned delayMs)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(FaultRule{kind, fault, count, delayMs});
}

void DeviceModel::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

// n of 0 is raised to 1. The code is stored so that write and read can return it after the plug is
// pulled.
void DeviceModel::pullPlugAtWrite(std::uint64_t n, int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plugWrite_ = std::max<std::uint64_t>(n, 1);
    plugCode_ = code;
}

void DeviceModel::pullPlug(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plugPulled_ = true;
    plugCode_ = code;
    replyReady_.notify_all();   // a read already waiting fails at once
}

// Clears both the pulled flag and any armed write number, so writes go through again.
void DeviceModel::plugIn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    plugPulled_ = false;
    plugWrite_ = 0;
}

// Resetting nextSlot_ lets the next write go at once under the new pace.
void DeviceModel::setPace(std::chrono::microseconds pace)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pace_ = pace;
    nextSlot_ = Clock::time_point{};
}

void DeviceModel::queueReply(const Report& bytes, unsigned delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply(bytes, delayMs);
}

void DeviceModel::queueSettingsReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reply(settingsReply(), 0);
}

void DeviceModel::dropQueuedReplies()
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.clear();
}

// Copies the counters and fills in the image, digest, identity and plug fields as they stand at
// the moment of the call.
Stats DeviceModel::stats() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Stats s = stats_;
    s.bytesAssembled = image_.size();
    s.imageComplete = imageComplete_;
    s.digest = digest_;
    s.softwareVersion = identity_.softwareVersion;
    s.mode = identity_.mode;
    s.plugPulled = plugPulled_;
    return s;
}

std::vector<std::uint8_t> DeviceModel::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

// Takes the first rule in insertion order whose kind matches or is any. It copies the rule out,
// counts it down and erases it when it reaches zero, so a count of 2 affects two matching
// requests.
bool DeviceModel::takeFault(Kind kind, FaultRule& rule)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != Kind::any && it->kind != kind)
            continue;
        rule = *it;
        if (--it->remaining <= 0)
            faults_.erase(it);
        return true;
    }
    return false;
}

// Runs with mutex_ held. noReply, wrongForm and nak skip the request's effect entirely, so a
// refused start begins no image. delay only postpones the normal reply.
void DeviceModel::handle(const Report& request, Kind kind)
{
    unsigned delayMs = 0;
    FaultRule rule{};
    if (takeFault(kind, rule)) {
        switch (rule.fault) {
        case Fault::noReply:
            return;
        case Fault::wrongForm:
            reply(wrongFormReply(), 0);
            return;
        case Fault::nak:
            reply(ackReply(nak), 0);
            return;
        case Fault::delay:
            delayMs = rule.delayMs;
            break;
        }
    }

    // The payload follows the three header bytes.
    const std::uint8_t* payload = request.data() + 3;
    switch (kind) {
    case Kind::select:
        if (identity_.mode != upgradeMode) {
            reply(ackReply(nak), delayMs);
            break;
        }
        selected_ = true;
        assembling_ = false;
        reply(ackReply(ack), delayMs);
        break;

    case Kind::startData:
        if (!selected_) {
            reply(ackReply(nak), delayMs);
            break;
        }
        // Also a restart after a refused end: a fresh image.
        beginImage();
        appendPiece(payload, pieceSize);
        reply(ackReply(ack), delayMs);
        break;

    // Intermediate pieces never get a reply, and they are dropped unless a start has opened an
    // image.
    case Kind::intermediateData:
        if (assembling_)
            appendPiece(payload, pieceSize);
        break;

    // For example, with 10 bytes still missing and pieceSize of at least 10, the first 10 payload
    // bytes complete the image and get ack. With 0 missing, after an overflow, or with no open
    // image, the answer is nak and any earlier complete image is left as it was.
    case Kind::endData: {
        // Pieces carry no length: the last one holds what remains of the image.
        const int remaining = imageSize - static_cast<int>(image_.size());
        const bool whole = assembling_ && !overflow_ && remaining >= 1 && remaining <= pieceSize;
        assembling_ = false;
        if (whole) {
            appendPiece(payload, remaining);
            imageComplete_ = true;
        }
        reply(ackReply(whole ? ack : nak), delayMs);
        break;
    }

    // The version is read big-endian from two image bytes. The image stays, so a repeated execute
    // acks again.
    case Kind::execute:
        if (!imageComplete_) {
            reply(ackReply(nak), delayMs);
            break;
        }
        identity_.softwareVersion = static_cast<std::uint16_t>((image_[versionOffset] << 8) |
                                                               image_[versionOffset + 1]);
        reply(ackReply(ack), delayMs);
        break;

    // No reply is queued for end of transmission.
    case Kind::endOfTransmission:
        // Ends the session; a whole image stays for a later execute.
        selected_ = false;
        assembling_ = false;
        break;

    case Kind::capsPoll:
        reply(capsReply(), delayMs);
        break;

    case Kind::settings:
        // The settings come from request bytes 8 to 12, with word10 big-endian from bytes 10 and
        // 11.
        setting_.byte8 = request[8];
        setting_.byte9 = request[9];
        setting_.word10 = static_cast<std::uint16_t>((request[10] << 8) | request[11]);
        setting_.byte12 = request[12];
        // The device reports its settings back; a settings read picks that up.
        reply(settingsReply(), delayMs);
        break;

    case Kind::unknown:
    case Kind::any:
        break;
    }
}

void DeviceModel::beginImage()
{
    // The digest restarts at the basis so it covers only this image.
    image_.clear();
    digest_ = fnvOffsetBasis;
    assembling_ = true;
    overflow_ = false;
    imageComplete_ = false;
}

// Clips at imageSize and sets overflow_, which makes the following end refuse the image. The
// digest covers only the bytes kept.
void DeviceModel::appendPiece(const std::uint8_t* bytes, int n)
{
    const int room = imageSize - static_cast<int>(image_.size());
    const int take = std::min(n, room);
    if (take < n)
        overflow_ = true;
    image_.insert(image_.end(), bytes, bytes + take);
    digest_ = fnv1a64(bytes, static_cast<std::size_t>(take), digest_);
}

// The caller holds mutex_. replies counts replies when they are queued, not when they are read.
void DeviceModel::reply(const Report& bytes, unsigned delayMs)
{
    replies_.push_back(Pending{bytes, Clock::now() + std::chrono::milliseconds(delayMs)});
    ++stats_.replies;
    replyReady_.notify_all();
}

// Byte 1 puts the unit in the high nibble and 0xB in the low nibble, so unit 2 gives 0x2B.
Report DeviceModel::ackReply(std::uint8_t command) const
{
    Report r{};
    r[0] = identity_.firstByte;
    r[1] = static_cast<std::uint8_t>((identity_.unit & 0x0F) << 4 | 0x08 | 0x03);
    r[2] = command;
    return r;
}

// The software version sits big-endian in bytes 3 and 4, word10 in bytes 10 and 11, and mode in
// byte 12. With unit 2, byte 1 is 0x24.
Report DeviceModel::capsReply() const
{
    Report r{};
    r[0] = identity_.firstByte;
    r[1] = static_cast<std::uint8_t>((identity_.unit & 0x0F) << 4 | 0x04);
    r[2] = 0x21;
    r[3] = static_cast<std::uint8_t>(identity_.softwareVersion >> 8);
    r[4] = static_cast<std::uint8_t>(identity_.softwareVersion & 0xFF);
    for (int i = 0; i < 5; ++i)
        r[5 + i] = identity_.bytes5to9[i];
    r[10] = static_cast<std::uint8_t>(identity_.word10 >> 8);
    r[11] = static_cast<std::uint8_t>(identity_.word10 & 0xFF);
    r[12] = identity_.mode;
    return r;
}

// Byte 1 has a low nibble of 0 and byte 2 is 0x21, the same pair classify reads as a settings
// request.
Report DeviceModel::settingsReply() const
{
    Report r{};
    r[0] = identity_.firstByte;
    r[1] = static_cast<std::uint8_t>((identity_.unit & 0x0F) << 4);
    r[2] = 0x21;
    r[8] = setting_.byte8;
    r[9] = setting_.byte9;
    r[10] = static_cast<std::uint8_t>(setting_.word10 >> 8);
    r[11] = static_cast<std::uint8_t>(setting_.word10 & 0xFF);
    r[12] = setting_.byte12;
    return r;
}

Report DeviceModel::wrongFormReply() const
{
    // Flag 1, type 3 but command 0x21: neither acknowledge, refusal,
    // capability reply nor settings reply.
    Report r{};
    r[0] = identity_.firstByte;
    r[1] = static_cast<std::uint8_t>((identity_.unit & 0x0F) << 4 | 0x0B);
    r[2] = 0x21;
    return r;
}

} // namespace klsim
