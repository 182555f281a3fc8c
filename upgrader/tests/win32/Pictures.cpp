// Pictures of the Windows program's main screens, for people to look at: run
// under Wine with an X display (pictures.sh), it drives the test build with
// the simulated device through its screens and has the screen copied into a
// picture at each. Exit code 0 when every screen was reached.
//   upgrader_pictures <output folder (Windows path)>
#include "ProgramProcess.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::wstring program = windowsPath(UPGRADER_SIMULATED);

// Asks pictures.sh, which watches the folder, to copy the X screen into
// NAME.png, and waits until it has.
bool savePicture(const std::wstring& folder, const char* name)
{
    Sleep(300);   // let the last paint reach the screen
    const std::wstring base = folder + L"\\" + std::wstring(name, name + strlen(name));
    const std::wstring request = base + L".request";
    const std::wstring picture = base + L".png";
    CloseHandle(CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const bool done = waitUntil([&] { return GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; },
                                std::chrono::seconds(30)) &&
                      GetFileAttributesW(picture.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::printf("%s %s\n", done ? "picture" : "failed", name);
    return done;
}

bool reached(ProgramProcess& upgrader, const std::vector<std::string>& fragments, const char* what)
{
    std::vector<std::string> all = fragments;
    all.push_back(screenEvent);
    if (!upgrader.waitForTrace(all).empty())
        return true;
    std::printf("not reached: %s\n", what);
    return false;
}

bool closeBox(ProgramProcess& upgrader)
{
    HWND box = upgrader.waitForBox();
    return box != nullptr && ProgramProcess::closeBox(box);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::wstring folder = windowsPath(argv[1]);
    RunFolder run(L"upgrader-pictures");
    run.write(L"image.bin", firmwareImage());
    const std::wstring& work = run.path;

    bool ok = true;
    {
        // No device, then a device in upgrade mode with no image.
        ProgramProcess upgrader(program, L"", work, { L"KL_SIM_OPTIONS=--unplugged --version 0x0102 --unit 3" });
        ok = upgrader.waitForMainWindow() != nullptr && reached(upgrader, { stateIs(0) }, "no device") &&
             savePicture(folder, "1-no-device");
        upgrader.send("plug");
        ok = ok && reached(upgrader, { stateIs(2) }, "device ready") && savePicture(folder, "2-device-ready");
    }
    {
        // The road, paced so that each phase stays on screen a while; the
        // device leaves the first execute request unanswered.
        ProgramProcess upgrader(program, L"image.bin", work,
                                { L"KL_SIM_OPTIONS=--version 0x0102 --unit 3 --pace-us 150" });
        HWND window = upgrader.waitForMainWindow();
        ok = ok && window != nullptr && reached(upgrader, { stateIs(3) }, "ready to load") &&
             savePicture(folder, "3-ready-to-load");
        if (ok) {
            clickLoad(window);
            ok = reached(upgrader, { stateIs(4), "\"progress\": 0.4" }, "loading") && savePicture(folder, "4-loading");
        }
        ok = ok && upgrader.waitForBox() != nullptr && savePicture(folder, "5-load-completed-box") &&
             closeBox(upgrader) && reached(upgrader, { stateIs(5) }, "loaded") && savePicture(folder, "6-loaded");
        if (ok) {
            upgrader.send("fault execute noreply 1");
            clickExecute(window);
            ok = reached(upgrader, { stateIs(6), "\"band\": true" }, "executing");
            Sleep(500);   // the band moves on
            ok = ok && savePicture(folder, "7-executing");
        }
        ok = ok && upgrader.waitForBox() != nullptr && reached(upgrader, { stateIs(7) }, "completed") &&
             savePicture(folder, "8-completed-box") && closeBox(upgrader) && savePicture(folder, "9-completed");
    }
    return ok ? 0 : 1;
}
