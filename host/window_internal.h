// Inside the window layer: the window records and the hooks between its
// parts (the window tree, the message queue, painting, input and the
// screen). Everything here runs on the UI thread unless it says otherwise.
#pragma once

#include "host/gdi_internal.h"
#include "host/window.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class CWindowImpl;

struct Window {
    HWND handle;
    std::u16string className;
    std::u16string text;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    Window* parent = nullptr;
    std::vector<Window*> children; // bottom of the z-order first
    RECT rect;                     // in the parent's client coordinates; screen for top-level
    intptr_t userData = 0;
    CWindowImpl* impl = nullptr;
    Region update;                 // client coordinates
    bool erasePending = false;
    bool destroying = false;       // its destruction has been decided
    bool destroyStarted = false;   // WM_DESTROY has been sent
    // Top-level windows only.
    HBITMAP surface = nullptr;
    bool hasShape = false;
    Region shape;                  // client coordinates
    bool hasColourKey = false;     // WS_EX_LAYERED with LWA_COLORKEY
    COLORREF colourKey = 0;
    void* screenWindow = nullptr;  // the screen's object for it

    int32_t Width() const { return rect.right - rect.left; }
    int32_t Height() const { return rect.bottom - rect.top; }
    bool IsTopLevel() const { return parent == nullptr; }
};

// The window tree (window.cpp).
Window* FindWindowRecord(HWND hwnd);      // live windows, destroying ones included
std::mutex& WindowTableLock();            // guards the handle table and the posted queue
bool IsWindowLocked(HWND hwnd);           // caller holds WindowTableLock
bool OnUiThread();                        // also true before any window exists
bool ClaimUiThread();                     // makes the caller the UI thread when there is none
const std::vector<Window*>& TopLevelWindows();
Window* TopLevelOf(Window* window);
const Window* TopLevelOf(const Window* window);
bool IsShown(const Window* window);       // it and its ancestors are visible
bool IsEnabledChain(const Window* window); // it and its ancestors are enabled
POINT SurfaceOrigin(const Window* window); // client origin on its top-level surface
POINT ScreenOrigin(const Window* window);  // client origin on the screen
// The surface pixels the window may draw on (surface coordinates).
Region VisibleRegion(const Window* window);
void NoteScreenPosition(Window* topLevel, int32_t x, int32_t y);
// Handler calls keep the records of windows destroyed meanwhile alive until
// the outermost call returns.
LRESULT CallWindowHandler(Window* window, UINT message, WPARAM wParam, LPARAM lParam);

// The queue (window_queue.cpp).
void WakeMessageLoop();                   // any thread
void DropWindowMessages(HWND hwnd);       // posted messages and timers of a window
void ShutdownQueue();

// Painting (window_paint.cpp).
void InvalidateTree(Window* window);                   // it and its descendants, with erase
void InvalidateSurfaceArea(Window* topLevel, const Region& area); // what lies there now
Window* FindWindowToPaint();
void RefreshWindowDCs();                  // after the tree changed
void ForgetWindowDCs(Window* window);     // the window is going away
void RetargetSurfaceDCs(HBITMAP from, HBITMAP to);
void PresentSurface(Window* topLevel, const RECT& area);
void ShutdownPaint();

// Input (window_input.cpp).
bool TakeInputMessage(MSG* msg);
void ForgetInputWindow(HWND hwnd);        // capture and focus
void ShutdownInput();
void ReleaseLeftButton();                 // a system move took the rest of the press

// The screen (window_screen.cpp); every call is a no-op while headless.
bool ScreenActive();
void ScreenSync(Window* topLevel);        // visibility, geometry, frame, title, shape, order
void ScreenPresent(Window* topLevel, const RECT& area);
void ScreenForget(Window* topLevel);
// The pixels of a top-level surface that are not of its colour key, as
// one rectangle per run of a row, rows from the top.
std::vector<RECT> ColourKeyVisibleRuns(HBITMAP surface, COLORREF key);
// Whether the pixel of a colour-keyed top-level surface at point (client
// coordinates) is left out of the window, as ColourKeyVisibleRuns leaves
// it out; false for a window without a colour key.
bool ColourKeyHidesPixel(const Window* topLevel, POINT point);
void ScreenRaise(Window* topLevel);
void ScreenStartMove(Window* topLevel);
void ScreenSetCursorVisible(bool visible);
void ScreenWait(uint32_t timeoutMs);      // processes desktop events meanwhile
void ScreenWake();                        // any thread
bool ScreenSize(int32_t* width, int32_t* height);

} // namespace host
