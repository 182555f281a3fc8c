#include "TestSupport.h"

#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using firmware::ReadResult;

// An image block holding something else, to see whether a read touched it.
juce::MemoryBlock marked()
{
    return juce::MemoryBlock(100, true);
}

TEST(FirmwareImageFile, OnlyARegularFileOfTheImageSizeIsRead)
{
    ScratchFolder scratch;
    const juce::File good = scratch.imageFile("good.bin");
    struct Case { const char* name; juce::File file; ReadResult result; };
    std::vector<Case> cases = {
        { "the right file", good, ReadResult::loaded },
        { "one byte short", scratch.imageFile("short.bin", firmware::imageSize - 1), ReadResult::wrongSize },
        { "one byte long", scratch.imageFile("long.bin", firmware::imageSize + 1), ReadResult::wrongSize },
        { "missing", scratch.folder().getChildFile("missing.bin"), ReadResult::wrongSize },
        { "folder", scratch.folder(), ReadResult::wrongSize },
    };
#ifdef _WIN32
    cases.push_back({ "character device", juce::File("\\\\.\\NUL"), ReadResult::wrongSize });
#else
    cases.push_back({ "character device", juce::File("/dev/zero"), ReadResult::wrongSize });
    cases.push_back({ "FIFO without a writer", scratch.fifo("pipe"), ReadResult::wrongSize });
    // Root reads whatever the permissions say.
    const juce::File unreadable = scratch.imageFile("unreadable.bin");
    ::chmod(unreadable.getFullPathName().toRawUTF8(), 0);
    if (::geteuid() != 0)
        cases.push_back({ "no read permission", unreadable, ReadResult::wrongSize });
#endif

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        juce::MemoryBlock image = marked();
        EXPECT_EQ(firmware::readImageFile(k.file, image), k.result);
        if (k.result == ReadResult::loaded)
            EXPECT_TRUE(image == fileBytes(k.file));
        else
            EXPECT_TRUE(image == marked());
    }
}

#ifndef _WIN32
TEST(FirmwareImageFile, AFileThatGrowsWhileReadIsNeverReadPastOneImage)
{
    ScratchFolder scratch;
    const juce::File file = scratch.imageFile("growing.bin");
    const juce::MemoryBlock original = fileBytes(file);
    const std::string path = file.getFullPathName().toStdString();

    // A writer appends a little now and then; before each read the file is cut
    // back to one image, so some reads find it growing under them.
    std::atomic<bool> stop{ false };
    std::thread writer([&] {
        const char chunk[4096] = {};
        while (!stop) {
            if (std::FILE* out = std::fopen(path.c_str(), "ab")) {
                std::fwrite(chunk, 1, sizeof chunk, out);
                std::fclose(out);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    int outcomes[3] = {};
    for (int attempt = 0; attempt < 300; ++attempt) {
        ASSERT_EQ(::truncate(path.c_str(), firmware::imageSize), 0);
        juce::MemoryBlock image = marked();
        const ReadResult result = firmware::readImageFile(file, image);
        ++outcomes[static_cast<int>(result)];
        if (result == ReadResult::loaded)
            EXPECT_TRUE(image == original);
        else if (result == ReadResult::readShort)
            EXPECT_EQ(image.getSize(), 0u);
        else
            EXPECT_TRUE(image == marked());
    }
    stop = true;
    writer.join();
    std::printf("of 300 reads: %d whole, %d refused by size, %d met the growth\n", outcomes[0], outcomes[1],
                outcomes[2]);
}
#endif

} // namespace
