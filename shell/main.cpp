#include "host/text.h"
#include "host/trace_sink.h"
#include "host/web_view.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/model/font_cache.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "resources/resource_table.h"
#include "shell/device_settings.h"
#include "shell/program_start.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    host::SetResourceTable(QuarroResourceTable());
    host::InstallQtWebView();
    // A user who asked for the trace gets it from the start, the loader's
    // reasons for refusing a display program included; without the variable
    // the trace switches on with the network, as on the device.
    if (host::TraceSinkEnabled())
        DebugSetTraceEnabled(true);
    std::vector<std::u16string> arguments;
    std::vector<std::string> argumentBytes; // file names are bytes, not always UTF-8
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(host::Utf8ToUtf16(argv[i]));
        argumentBytes.emplace_back(argv[i]);
    }
    int exitCode = 0;
    {
        // The device settings, then the platform context, before anything
        // else; destroyed in the reverse order once the window is gone.
        CDeviceSettings deviceSettings;
        CPlatform platform;
        CDataFile::SetCommandLine(arguments, argumentBytes);
        exitCode = ProgramMain(arguments.empty() ? std::span<const std::u16string>() : std::span(arguments).subspan(1));
        host::ShutdownWindows();
    }
    CFontCache::DeleteAll();
    return exitCode;
}
