// The real message box on Windows: MessageBoxA with no owner. While a box is
// open the main window stays enabled and the box's own loop runs the program's
// timers, device changes and file drops; the boxes are closed from another
// thread as a user would close them.
#include "MainComponent.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const wchar_t* const fileInvalid = L"File is invalid.";

struct SeenBox {
    std::wstring title;
    std::wstring text;
    HWND owner;
    bool mainWindowEnabled;
};

// Watches this process's boxes (#32770): notes each one, closes a
// "File is invalid." box at once and any other once release is set.
class BoxCloser {
public:
    explicit BoxCloser(HWND mainWindow) : mainWindow(mainWindow), thread([this] { run(); }) {}
    ~BoxCloser()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> release{ false };

    std::vector<SeenBox> seen()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return boxes;
    }

private:
    static BOOL CALLBACK collect(HWND window, LPARAM parameter)
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == GetCurrentProcessId() && wcscmp(name, L"#32770") == 0 && IsWindowVisible(window))
            reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
        return TRUE;
    }

    void run()
    {
        std::vector<HWND> known;
        while (!stop) {
            std::vector<HWND> open;
            EnumWindows(collect, reinterpret_cast<LPARAM>(&open));
            for (HWND box : open) {
                wchar_t title[256] = {}, text[1024] = {};
                GetWindowTextW(box, title, 256);
                GetDlgItemTextW(box, 0xFFFF, text, 1024);
                if (std::find(known.begin(), known.end(), box) == known.end()) {
                    known.push_back(box);
                    const std::lock_guard<std::mutex> lock(mutex);
                    boxes.push_back({ title, text, GetWindow(box, GW_OWNER), IsWindowEnabled(mainWindow) != FALSE });
                }
                if (release || std::wstring(text) == fileInvalid)
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(20);
        }
    }

    HWND mainWindow;
    std::atomic<bool> stop{ false };
    std::mutex mutex;
    std::vector<SeenBox> boxes;
    std::thread thread;
};

// Runs an action once, on the message thread, the next time it dispatches.
class Soon : private juce::Timer {
public:
    explicit Soon(std::function<void()> action) : action(std::move(action)) { startTimer(50); }
    ~Soon() override { stopTimer(); }

private:
    void timerCallback() override
    {
        stopTimer();
        action();
    }
    std::function<void()> action;
};

firmware::ReadResult readsShort(const juce::File&, juce::MemoryBlock& image)
{
    image.setSize(0);
    return firmware::ReadResult::readShort;
}

TEST(OwnerlessBox, StylesByKind)
{
    EXPECT_EQ(messageBoxStyle(1), static_cast<unsigned>(MB_ICONQUESTION | MB_OK));
    EXPECT_EQ(messageBoxStyle(2), static_cast<unsigned>(MB_ICONWARNING | MB_OK));
    EXPECT_EQ(messageBoxStyle(3), static_cast<unsigned>(MB_ICONINFORMATION | MB_OK));
    for (int kind : { 0, 4, -1 })
        EXPECT_EQ(messageBoxStyle(kind), static_cast<unsigned>(MB_OK)) << kind;
}

// While a command's box is open the device is pulled, a file of the right size
// that reads short is dropped and the device comes back: when the box closes,
// Load is not offered without a whole image.
TEST(OwnerlessBox, TheLoopRunsWhileTheMainWindowStaysEnabledAndNoLoadStartsWithoutAnImage)
{
    ScratchFolder scratch;
    const juce::File image = scratch.imageFile("image.bin");
    const juce::File dropped = scratch.imageFile("short-read.bin");
    const wchar_t* const path = L"\\\\?\\hid#sim";

    for (int id : { 0, 1, 2, 4 }) {
        SCOPED_TRACE(testing::Message() << "command " << id);
        FakeDeviceSource source;
        source.plug(path, 0xFF00, 0x0101, identity(0x0102, 3));
        auto* c = new MainComponent(source);
        MainWindow window(c);
        window.centreWithSize(450, 370);
        window.setVisible(true);
        auto* main = static_cast<HWND>(window.getWindowHandle());
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(c->loadFile(image));
        ASSERT_EQ(c->getState(), MainComponent::stateReadyToLoad);

        BoxCloser closer(main);
        bool enabledInside = false;
        Soon act([&] {
            enabledInside = IsWindowEnabled(main) != FALSE;
            notify(*c, klhid::deviceRemoved, path);
            {
                ScopedSeam<MainComponent::ImageReader> reader(MainComponentProbe::imageReader(), readsShort);
                c->filesDropped({ dropped.getFullPathName() }, 10, 10);
            }
            notify(*c, klhid::deviceArrived, path);
            closer.release = true;
        });
        c->handleCommandMessage(id);
        closer.release = true;

        EXPECT_TRUE(enabledInside);
        const std::vector<SeenBox> boxes = closer.seen();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_TRUE(boxes[0].mainWindowEnabled);
        EXPECT_EQ(boxes[1].title, L"Error");
        EXPECT_EQ(boxes[1].text, fileInvalid);
        EXPECT_EQ(boxes[1].owner, nullptr);

        MainComponentProbe p{ *c };
        EXPECT_FALSE(c->isImageLoaded());
        EXPECT_EQ(c->getState(), MainComponent::stateDeviceReady);
        EXPECT_FALSE(p.loadButton().isEnabled());
        EXPECT_FALSE(p.executeButton().isEnabled());
    }
}

} // namespace
