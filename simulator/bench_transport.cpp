// Host time of a full load's traffic: 1 select, 1 start data, 18,077
// intermediate data, 1 end data and end of transmission, through
// klhid::HIDTransmission and the library's Linux side into the klsim program
// (out of process, no pace). Prints figures; the goal is under 20 us per
// report, so that the host adds under 2% to the 18.08 s that the reports take
// on a full-speed 1 ms interrupt endpoint.
//
// usage: klsim_bench_transport [--runs N] [--klsim PATH]
#include "klsim/DeviceModel.h"
#include "klsim/HostLoad.h"
#include "klsim/SimProcess.h"

#include "HIDDevice.h"
#include "HIDTransmission.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// reports counts every report sent, end of transmission included. Gaps before intermediate-data
// reports go to intermediateUs, and all other gaps go to acknowledgedUs in order.
struct Run {
    int reports = 0;
    Clock::duration total{};
    std::vector<double> intermediateUs;
    std::vector<double> acknowledgedUs;
    bool ok = false;
};

// Sorts a copy and takes index p·n, capped at n−1. So p=1.0 gives the maximum, and p=0.5 over 4
// values gives index 2. An empty input gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

Run loadOnce(klhid::HIDTransmission& t, const std::vector<std::uint8_t>& image)
{
    Run run;
    run.intermediateUs.reserve(18100);
    int offset = 0;
    const Clock::time_point begin = Clock::now();
    Clock::time_point last = begin;
    // Each callback records the time since the previous one (or since begin), so a gap covers host
    // and simulator work for one report. offset must reach imageSize for the run to count.
    const int r = klsim::sendImage(t, image.data(), offset, [&](klsim::LoadRequest request, int, int, int) {
        const Clock::time_point now = Clock::now();
        (request == klsim::LoadRequest::intermediateData ? run.intermediateUs : run.acknowledgedUs)
            .push_back(us(now - last));
        ++run.reports;
        last = now;
    });
    // End of transmission is counted in reports and in total, but it gets no gap entry of its own.
    const int eot = t.sendEndOfTransmission();
    ++run.reports;
    run.total = Clock::now() - begin;
    run.ok = r == klhid::resultOk && eot == klhid::resultOk && offset == klsim::imageSize;
    if (!run.ok)
        std::fprintf(stderr, "load failed: result %d, end of transmission %d, %d bytes\n", r, eot, offset);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    std::string program = KLSIM_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so max clamps such input, or a count
            // below 1, to 1.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--klsim") == 0 && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--klsim PATH]\n", argv[0]);
            return 2;
        }
    }

    // mkdtemp fills in XXXXXX in place. The library's two root variables name sys and dev under
    // this directory, and the simulator is given the same root before devices are enumerated.
    char pattern[] = "/tmp/klsim-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    ::setenv("KLHID_SYSFS_ROOT", (root + "/sys").c_str(), 1);
    ::setenv("KLHID_DEV_ROOT", (root + "/dev").c_str(), 1);

    int status = 0;
    {
        // sim is scoped so that quit and the reaping finish before the directory is removed.
        klsim::SimProcess sim;
        std::string error;
        if (!sim.start(program, {"--root", root}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::filesystem::remove_all(root);
            return 1;
        }
        const int vendorIds[] = {0xFF00};
        const int productIds[] = {0x0101};
        std::vector<klhid::HIDDevice*> devices;
        if (klhid::enumerateDevices(vendorIds, productIds, 1, devices) != 0) {
            std::fprintf(stderr, "the simulated device was not found\n");
            std::filesystem::remove_all(root);
            return 1;
        }
        klhid::HIDDevice* device = devices[0];
        // Only the first match is used. Any others are released at once.
        for (std::size_t i = 1; i < devices.size(); ++i)
            devices[i]->release();

        std::vector<std::uint8_t> image(klsim::imageSize);
        // A fixed seed gives the same pseudo-random image on every run. Each byte takes the
        // generator's top 8 bits, because its low bits repeat quickly.
        std::uint32_t x = 0x12345678;
        for (auto& b : image) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }

        std::printf("full load through HIDTransmission and the Linux side into klsim (out of process, no pace)\n");
        std::vector<double> perReport;
        {
            // t is scoped so it is destroyed before device is released.
            klhid::HIDTransmission t(device);
            for (int i = 1; i <= runs; ++i) {
                const Run run = loadOnce(t, image);
                if (!run.ok) {
                    status = 1;
                    break;
                }
                // Mean host time per report for the whole run. The first failed run stops the
                // loop.
                const double each = us(run.total) / run.reports;
                perReport.push_back(each);
                // The select, start-data and end-data gaps are the first, second and last
                // acknowledged entries.
                std::printf("run %d: %d reports in %.1f ms: %.2f us per report; intermediate data: "
                            "median %.2f us, p99 %.2f us, max %.1f us; acknowledged (select, start, end): "
                            "%.1f / %.1f / %.1f us\n",
                            i, run.reports, us(run.total) / 1000.0, each,
                            percentile(run.intermediateUs, 0.5), percentile(run.intermediateUs, 0.99),
                            percentile(run.intermediateUs, 1.0), run.acknowledgedUs[0],
                            run.acknowledgedUs.size() > 1 ? run.acknowledgedUs[1] : 0.0,
                            run.acknowledgedUs.size() > 2 ? run.acknowledgedUs.back() : 0.0);
            }
        }
        device->release();

        // The simulator's report line must carry a digest equal to fnv1a64 of the image, as 16
        // lowercase hex digits, and complete=1.
        const std::string report = sim.quit();
        const auto fields = klsim::SimProcess::fields(report);
        const auto digest = klsim::fnv1a64(image.data(), image.size());
        char expected[17];
        std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(digest));
        const bool sameImage = fields.count("digest") && fields.at("digest") == expected &&
                               fields.count("complete") && fields.at("complete") == "1";
        std::printf("device: %s\n", report.c_str());
        std::printf("device received the image whole: %s\n", sameImage ? "yes" : "NO");
        if (!sameImage)
            status = 1;
        if (!perReport.empty()) {
            std::sort(perReport.begin(), perReport.end());
            // For an even count this takes the upper middle value. The share is the median over a
            // 1000 µs report slot: 15 µs gives 1.50%.
            const double median = perReport[perReport.size() / 2];
            std::printf("host time per report: best %.2f us, median %.2f us (goal: under 20 us) -> %s\n",
                        perReport.front(), median, median < 20.0 ? "met" : "NOT met");
            std::printf("host share of a 1 ms-per-report load: %.2f%%\n", median / 1000.0 * 100.0);
        }
    }
    std::filesystem::remove_all(root);
    return status;
}
