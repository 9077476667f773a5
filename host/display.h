// Which window system the program's Qt application talks to, found out
// before Qt loads its platform plugin: a plugin that cannot connect ends the
// whole process, so the program asks first and can say there is no display.
//
// QT_QPA_PLATFORM, when set, names the platforms to try (a ';' list, each
// name possibly followed by ":options"): "xcb" and "wayland..." must answer,
// any other platform (offscreen, minimal, vnc, ...) needs no display and is
// taken as it is. Without it the platform is Qt's default here, "xcb", on
// the X display named by DISPLAY.
#pragma once

#include <string>

namespace host {

// The first platform of the list that answers, as Qt's "-platform" argument
// takes it; empty when none does.
std::string ReachablePlatform();

// The arguments for the one Qt application object of the process: the
// program's name and "-platform" with ReachablePlatform. False, and nothing
// set, when no platform answers. The strings live for the process.
bool QtApplicationArguments(int** argc, char*** argv);

// Lets go of the connection with which ReachablePlatform found the X display
// answering; called once the application object has connected itself, so
// that the display never sees its last client go in between.
void ReleaseDisplayProbe();

// Creates the process's Qt application object of type Application (kept for
// the life of the process) on the platform that answers; false, and no
// object, when none does.
template <typename Application>
bool CreateQtApplication()
{
    int* argc = nullptr;
    char** argv = nullptr;
    if (!QtApplicationArguments(&argc, &argv))
        return false;
    new Application(*argc, argv);
    ReleaseDisplayProbe();
    return true;
}

// The process's Qt application: the one there is, else a new one of type
// Application; the shell normally creates it before anything needs it.
template <typename Application>
bool EnsureQtApplication()
{
    return Application::instance() || CreateQtApplication<Application>();
}

} // namespace host
