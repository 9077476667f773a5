// Runs arbitrary command texts on a page view of a real display program
// (the complete program of the loader's seeds: pages with layers, a
// scrolling list, macros), as a press would, with an intercom engine that
// reads what it is sent. Input: the page and the layer
// to show first, then the text as UTF-16LE.
#include "host/files.h"
#include "host/window.h"
#include "host/window_impl.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/model/font_cache.h"
#include "panel/view/command_processor.h"
#include "panel/view/intercom_engine.h"
#include "panel/view/macro_engine.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/intercom_arguments.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Stands in for the main window: a close request is only noted.
class FuzzMainWindow : public host::CWindowImpl {
protected:
    std::u16string_view GetWindowClassName() const override { return u"QuarroFuzzMain"; }
    bool ProcessWindowMessage(host::HWND, host::UINT message, host::WPARAM, host::LPARAM,
                              host::LRESULT* result) override
    {
        *result = 0;
        return message == host::WM_CLOSE;
    }
};

// An intercom engine that reads every argument it is handed, so that a
// text without its terminator or a dangling number shows.
uint32_t TouchIntercomArguments(uint32_t code, void* a, void* b, void* c)
{
    volatile size_t sum = 0;
    void* const arguments[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (!arguments[i])
            continue;
        if (quarro::test::IsIntercomTextArgument(code, i))
            sum = sum + std::strlen(static_cast<const char*>(arguments[i]));
        else
            sum = sum + *static_cast<const volatile uint32_t*>(arguments[i]);
    }
    return 0;
}

const IntercomEngineEntryPoints kFuzzIntercom{nullptr, TouchIntercomArguments, nullptr};

struct Fixture {
    Fixture()
    {
        // The idle-page command writes the user's registry: a folder of its
        // own, away from the user's.
        static char pattern[] = "/tmp/quarro-fuzz-XXXXXX";
        if (mkdtemp(pattern)) {
            home = pattern;
            setenv("QUARRO_HOME", pattern, 1);
        }
        TwSvDbInit();
        platform = std::make_unique<CPlatform>();
        platform->capabilityFlags |= kCapIntercom;
        SetIntercomEngineSource(&kFuzzIntercom);
        std::vector<uint8_t> bytes;
        host::ReadWholeFile(QUARRO_SOURCE_DIR "/fuzz/corpus/data_file_fuzz/complete", &bytes);
        if (!program.LoadBytes(std::move(bytes)))
            std::abort();
        main.Create(nullptr, host::RECT{0, 0, 800, 480}, u"main", host::WS_POPUP | host::WS_VISIBLE);
        if (!view.CreateView(main.m_hWnd, host::RECT{0, 0, 800, 480}, &program))
            std::abort();
        view.IntercomEngine().Load(nullptr, nullptr);
    }

    // The fonts the view drew with belong to the process-wide cache.
    ~Fixture()
    {
        CFontCache::DeleteAll();
        if (!home.empty())
            std::filesystem::remove_all(home);
    }

    std::string home;
    std::unique_ptr<CPlatform> platform;
    CDataFile program;
    FuzzMainWindow main;
    CRemoteView view;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 2)
        return 0;
    fixture.view.ShowPage(int32_t(data[0] % fixture.program.PageCount()), data[1], false);
    std::u16string text((size - 2) / 2, u'\0');
    std::memcpy(text.data(), data + 2, text.size() * 2);
    bool fast = false, repeat = false, also = false;
    fixture.platform->commandProcessor->ProcessCommand(&fixture.view, text, &fast, &repeat, &also);
    // A macro that a list item started ends before the next input.
    fixture.platform->macroEngine->Stop();
    host::DispatchPendingMessages();
    return 0;
}
