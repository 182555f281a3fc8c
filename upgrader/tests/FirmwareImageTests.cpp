/*
 * Checks that only a regular, readable file of exactly firmware::imageSize bytes becomes an image,
 * and that any rejection leaves the caller's block as it was. It also checks that a file whose
 * reads give another count than its size promised leaves MainComponent with no image at all. The
 * second test swaps MainComponent's reader through the ImageReader seam for one that feeds
 * readChecked from the FakeReads state. Growth, shrinkage and a failure part-way are staged that
 * way, without the file system.
 */
#include "TestSupport.h"

#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using firmware::ReadResult;

// An image block holding something else, to see whether a read touched it.
juce::MemoryBlock marked()
{
    // 100 zeroed bytes: any partial write by a failed read makes the block differ from a fresh
    // marked().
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
    // The test can only finish if opening a FIFO with no writer is rejected without waiting for
    // one.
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
        // A good read fills the block with the file's bytes; otherwise it must come back exactly
        // as passed in.
        if (k.result == ReadResult::loaded)
            EXPECT_TRUE(image == fileBytes(k.file));
        else
            EXPECT_TRUE(image == marked());
    }
}

// What the reads of a file give, for the reader seam (a plain function): its
// bytes in pieces of at most 4096, then its end or a failure.
struct FakeReads {
    // left counts the bytes still to hand out and given the bytes handed out so far, so the test
    // can check the reader never asks far past one image.
    long long left = 0;
    bool failsAtEnd = false;
    long long given = 0;
};
// A global, because the seam takes a plain function and the lambda below cannot capture.
FakeReads fakeReads;

ReadResult readThroughFakeReads(const juce::File&, juce::MemoryBlock& image)
{
    return firmware::readChecked(
        [](char* buffer, size_t size) -> long long {
            // Once left reaches zero, returns -1 to stage a failed read, else 0 for end of file.
            if (fakeReads.left == 0)
                return fakeReads.failsAtEnd ? -1 : 0;
            // At most the buffer size, what is left, and 4096, so a whole image takes many calls.
            const long long n = std::min({ static_cast<long long>(size), fakeReads.left, 4096LL });
            std::memset(buffer, 0x5A, static_cast<size_t>(n));
            fakeReads.left -= n;
            fakeReads.given += n;
            return n;
        },
        image);
}

TEST(FirmwareImageFile, ARightSizeFileThatReadsAnotherCountLeavesNoImage)
{
    // The size was right when looked at; the reads then give another count.
    struct Case { const char* name; long long bytes; bool failsAtEnd; bool loaded; };
    const Case cases[] = {
        { "one image, in pieces", firmware::imageSize, false, true },
        { "more than one image: it grew", firmware::imageSize + 100000, false, false },
        { "less than one image: it shrank", firmware::imageSize - 1, false, false },
        { "a read fails part-way", firmware::imageSize / 2, true, false },
    };
    ScratchFolder scratch;
    const juce::File file = scratch.imageFile("image.bin", firmware::imageSize, 0x01, 0x2A);
    FakeDeviceSource noDevice;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BoxRecorder recorder;
        MainComponent c(noDevice);
        MainComponentProbe p{ c };
        // A real image first, so that the failure rows show a bad reload clears it rather than
        // keeping the old one.
        ASSERT_TRUE(c.loadFile(file));   // an earlier image
        fakeReads = { k.bytes, k.failsAtEnd, 0 };
        {
            // Only the load inside this block goes through the fake reads.
            ScopedSeam<MainComponent::ImageReader> reader(MainComponentProbe::imageReader(), readThroughFakeReads);
            EXPECT_EQ(c.loadFile(file), k.loaded);
        }
        // The bound allows one byte past the image, enough to see that the file grew, and no more.
        EXPECT_LE(fakeReads.given, firmware::imageSize + 1) << "never read past one image";
        if (k.loaded) {
            ASSERT_EQ(c.image.getSize(), static_cast<size_t>(firmware::imageSize));
            // The fake fills with 0x5A, so this last byte proves the image came from the fake
            // reads and not from the file's own bytes.
            EXPECT_EQ(static_cast<const unsigned char*>(c.image.getData())[firmware::imageSize - 1], 0x5A);
            EXPECT_EQ(p.updaterVersionLabel().getText(), "Updater version : ver. 5.A5A");
            EXPECT_TRUE(recorder.boxes.empty());
        } else {
            EXPECT_EQ(c.image.getSize(), 0u);
            EXPECT_EQ(p.updaterVersionLabel().getText(), "File is not ready.");
            ASSERT_EQ(recorder.boxes.size(), 1u);
            EXPECT_EQ(recorder.boxes[0].text, "File is invalid.");
        }
    }
}

} // namespace
