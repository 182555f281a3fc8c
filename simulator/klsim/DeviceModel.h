// A KL-RV2900 of our own: its side of the 32-byte report protocol, with the
// version-up road and injectable faults, for tests, the demo and benchmarks.
//
// The host hands it each output report (32 bytes, without the report ID) and
// takes its replies in order. The model is driven by one host thread at a time;
// any other thread may inspect it or inject faults meanwhile.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace klsim {

// The device's own copies of the protocol's numbers, kept apart from the
// program's on purpose: the stand-in checks the program, so it takes nothing
// from it.
constexpr int reportSize = 32;
constexpr int imageSize = 524288;          // 0x80000
constexpr int pieceSize = 29;              // payload bytes in one data request
constexpr int versionOffset = 0x7A000;     // big-endian version word in the image
constexpr std::uint8_t upgradeMode = 2;

using Report = std::array<std::uint8_t, reportSize>;

// Request kinds, by the header of the request (flag, type, command).
enum class Kind {
    select,             // flag 1, type 0, 0x40
    startData,          // flag 1, type 4, 0x40
    intermediateData,   // flag 1, type 5, 0x40
    endData,            // flag 1, type 6, 0x40
    execute,            // flag 1, type 0, 0x22
    endOfTransmission,  // flag 1, type 3, 0x04
    capsPoll,           // flag 0, type 1, 0x21
    settings,           // flag 0, type 0, 0x21
    unknown,            // anything else
    any                 // for fault rules only: every kind
};
constexpr int kindCount = static_cast<int>(Kind::any);

const char* kindName(Kind kind);
// Accepts the names kindName gives, and "any". False for anything else.
bool kindFromName(const std::string& name, Kind& kind);
Kind classify(const std::uint8_t* report);

// What the capability reply carries.
struct Identity {
    std::uint8_t firstByte = 0x00;          // byte 0 of every reply
    std::uint8_t unit = 1;                  // 0 to 15
    std::uint16_t softwareVersion = 0x0100;
    std::array<std::uint8_t, 5> bytes5to9{};
    std::uint16_t word10 = 0;
    std::uint8_t mode = upgradeMode;
};

struct Setting {
    std::uint8_t byte8 = 0;
    std::uint8_t byte9 = 0;
    std::uint16_t word10 = 0;
    std::uint8_t byte12 = 0;
};

// A fault takes the place of the device's normal handling of a request: with
// noReply, wrongForm and nak the request has no effect on the device (as if it
// had been lost or refused), so a host that repeats it gets the normal road.
// With delay the request is handled normally and its reply (if any) becomes
// readable only delayMs later. Requests that normally get no reply get the NAK
// or the wrong-form reply all the same.
enum class Fault { noReply, wrongForm, nak, delay };

const char* faultName(Fault fault);
bool faultFromName(const std::string& name, Fault& fault);

// FNV-1a, 64 bits: offset basis 0xcbf29ce484222325, prime 0x100000001b3, one
// byte at a time. The digest of the received image is this over its bytes.
constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a64(const void* data, std::size_t size, std::uint64_t hash = fnvOffsetBasis);

// What the device has received so far.
struct Stats {
    std::array<std::uint64_t, kindCount> requests{};   // by kind
    std::uint64_t reports = 0;          // every report taken, of any kind
    std::uint64_t replies = 0;          // replies queued for the host
    std::uint64_t failedWrites = 0;     // writes refused by a pulled plug
    std::uint64_t bytesAssembled = 0;   // of the image under way or last ended
    bool imageComplete = false;         // an end-data request was acknowledged
    std::uint64_t digest = fnvOffsetBasis;  // fnv1a64 of those bytes
    std::uint16_t softwareVersion = 0;
    std::uint8_t mode = 0;
    bool plugPulled = false;

    std::uint64_t count(Kind kind) const { return requests[static_cast<int>(kind)]; }
    // One line: "reports=... select=... ... digest=<16 hex> version=0x.... mode=..."
    std::string line() const;
};

class DeviceModel {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeviceModel(const Identity& identity = Identity());

    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // ---- the host's side ----

    // Hands one output report to the device (size bytes; fewer than 32 are
    // padded with 0, more are cut). Waits first for the report's slot when a
    // pace is set. Result 0, or the code of a pulled plug.
    int write(const std::uint8_t* report, int size);

    // Takes the next reply that is readable within timeoutMs. Result 0 with
    // reply filled; timeoutCode (996) with reply untouched; or the code of a
    // pulled plug.
    int read(std::uint8_t* reply, unsigned timeoutMs);

    // Drops the replies readable now, as a host's flush of its input queue does;
    // a reply still on its way (delay fault) stays. Result 0, or the code of a
    // pulled plug.
    int dropReadyReplies();

    // Non-blocking forms for a server loop: the next reply if it is readable
    // now; the time at which the first queued reply becomes readable.
    bool takeReadyReply(Report& reply);
    bool nextReplyTime(Clock::time_point& when) const;

    // ---- the test's side ----

    void setIdentity(const Identity& identity);
    Identity identity() const;
    void setMode(std::uint8_t mode);
    void setSoftwareVersion(std::uint16_t version);
    Setting setting() const;

    // The next count requests of the kind (Kind::any: of every kind) meet the
    // fault. Rules apply in the order given; each request meets at most one.
    void injectFault(Kind kind, Fault fault, int count = 1, unsigned delayMs = 0);
    void clearFaults();

    // Every write from the n-th on (1-based, counting every write the host
    // has attempted since the model was made) fails with code, and from the
    // first such failure on every read fails with it too: a pulled plug.
    void pullPlugAtWrite(std::uint64_t n, int code = defaultPlugCode);
    // The plug is out now: writes and reads fail with code, waiting reads too.
    void pullPlug(int code = defaultPlugCode);
    void plugIn();   // undoes a pulled plug; the device keeps its state

    // The device takes at most one report per pace (0: no pace). 1 ms models
    // a full-speed interrupt endpoint.
    void setPace(std::chrono::microseconds pace);

    // A report the device sends without being asked, e.g. its settings.
    void queueReply(const Report& reply, unsigned delayMs = 0);
    void queueSettingsReply();
    void dropQueuedReplies();

    Stats stats() const;
    // The image assembled so far, or last ended (bytesAssembled bytes).
    std::vector<std::uint8_t> image() const;

#ifdef _WIN32
    static constexpr int defaultPlugCode = 1167;   // ERROR_DEVICE_NOT_CONNECTED
#else
    static constexpr int defaultPlugCode = 19;     // ENODEV
#endif
    static constexpr int timeoutCode = 996;

private:
    struct FaultRule {
        Kind kind;
        Fault fault;
        int remaining;
        unsigned delayMs;
    };
    struct Pending {
        Report bytes;
        Clock::time_point readyAt;
    };

    void handle(const Report& request, Kind kind);    // lock held
    void reply(const Report& bytes, unsigned delayMs); // lock held
    Report ackReply(std::uint8_t command) const;       // lock held
    Report capsReply() const;
    Report settingsReply() const;
    Report wrongFormReply() const;
    bool takeFault(Kind kind, FaultRule& rule);
    void appendPiece(const std::uint8_t* bytes, int n);
    void beginImage();

    mutable std::mutex mutex_;
    std::condition_variable replyReady_;

    Identity identity_;
    Setting setting_;
    std::deque<FaultRule> faults_;
    std::deque<Pending> replies_;

    std::uint64_t writeAttempts_ = 0;
    std::uint64_t plugWrite_ = 0;     // 0: no pulled plug planned
    int plugCode_ = defaultPlugCode;
    bool plugPulled_ = false;

    std::chrono::microseconds pace_{0};
    Clock::time_point nextSlot_{};

    // the version-up road
    bool selected_ = false;     // between an acknowledged select and end of transmission
    bool assembling_ = false;   // between a start-data and an end-data request
    bool overflow_ = false;     // more data arrived than an image holds
    bool imageComplete_ = false;
    std::vector<std::uint8_t> image_;
    std::uint64_t digest_ = fnvOffsetBasis;

    Stats stats_;
};

} // namespace klsim
